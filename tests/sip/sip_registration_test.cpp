// What the real engine's registrations do when they cannot work: refused
// credentials, a SIP address that cannot be bound, the host's address
// checks, and a host address that really changes.

#include <sstream>

#include "sip/own_network.hpp"
#include "sip/sip_fixture.hpp"

namespace solvani {
namespace {

bool is_type(const JsonValue& e, std::string_view type) { return e.value("type", "") == type; }

// Whether the engine has sent n events of a type, within the time.
bool has_events(RealEngine& engine, std::string_view type, std::size_t n, std::chrono::milliseconds timeout = 10s) {
    return eventually(
        [&] {
            const auto events = engine.events();
            return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const JsonValue& e) {
                       return is_type(e, type);
                   })) >= n;
        },
        timeout);
}

// The Contact of a REGISTER and its expiry.
bool binds(const std::string& request, std::string_view host, bool removal) {
    const std::string contact = sip_header(request, "Contact");
    return contact.find(std::string(host) + ":") != std::string::npos &&
           (contact.find("expires=0") != std::string::npos) == removal;
}

TEST(SipRegistrationTest, ARefusedPasswordIsNotTriedAgain) {
    TempDir dir;
    Sipp registrar(dir.path(), "registrar", Sipp::Options("registrar_refuses.xml"));
    RealEngine engine(dir.path() / "engine");
    ASSERT_TRUE(engine.started());
    const std::string aor = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
    engine.add_account(aor, "sbagliata", 300);
    auto failed = engine.wait_call_event("REGISTER_FAIL");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value("param", ""), "401 Unauthorized");
    EXPECT_EQ(failed->value("accountaor", ""), aor);
    // The registrar ends 3 s after the last REGISTER it got: the challenge
    // was answered once, and the refusal was the end of it.
    EXPECT_TRUE(registrar.succeeded());
    EXPECT_EQ(registrar.received_requests("REGISTER").size(), 2U);
    // The refusal is what the page keeps.
    std::vector<std::string> types;
    for (const auto& e : engine.events()) {
        if (e.value("class", "") == "register") types.push_back(e.value("type", ""));
    }
    EXPECT_EQ(types, (std::vector<std::string>{"REGISTERING", "REGISTER_FAIL"}));
}

TEST(SipRegistrationTest, NoTlsPortBesideTheSipPortAndTheEnginesOwnReasonWhenItIsTaken) {
    // The port above the engine's is someone else's: the engine starts all
    // the same, and its log shows no error.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        TempDir dir;
        std::uint16_t above = 0;
        const int held = bound_loopback_socket(SOCK_STREAM, above);
        {
            RealEngine::Setup setup;
            setup.sip_port = static_cast<std::uint16_t>(above - 1);
            RealEngine engine(dir.path() / "engine", setup);
            started = engine.started();
            if (started) {
                const std::regex bad("error|fail|warning|no such|cannot|could not|not found|in use",
                                     std::regex::icase);
                EXPECT_NE(engine.log().find("solvani: in ascolto"), std::string::npos) << engine.log();
                std::istringstream log(engine.log());
                for (std::string line; std::getline(log, line);) {
                    EXPECT_FALSE(std::regex_search(line, bad)) << line;
                }
            } else {
                // Only the engine's own port may have been taken meanwhile.
                EXPECT_EQ(engine.start_error(), "indirizzo SIP non disponibile") << engine.log();
            }
        }
        ::close(held);
    }
    EXPECT_TRUE(started);

    // Its own port taken: the engine ends, and says why.
    TempDir dir;
    std::uint16_t taken = 0;
    const int held = bound_loopback_socket(SOCK_DGRAM, taken);
    {
        RealEngine::Setup setup;
        setup.sip_port = taken;
        RealEngine engine(dir.path() / "engine", setup);
        EXPECT_FALSE(engine.started());
        EXPECT_EQ(engine.start_error(), "indirizzo SIP non disponibile") << engine.log();
    }
    ::close(held);
}

TEST(SipRegistrationTest, AForcedAddressOutlivesTheChecksOfTheHostsAddress) {
    TempDir dir;
    Sipp registrar(dir.path(), "registrar", Sipp::Options("registrar_binds.xml").key("expires", "2"));
    RtpSink sink;
    Sipp peer(dir.path(), "peer", Sipp::Options("uas_answer_bye.xml").key("rtp_port", std::to_string(sink.port())));
    RealEngine::Setup setup;
    setup.net_check = 1;
    RealEngine engine(dir.path() / "engine", setup);
    ASSERT_TRUE(engine.started());
    const std::string aor = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
    engine.add_account(aor, "", 300);
    // Refreshed every 1.8 s: the third registration comes after several checks.
    ASSERT_TRUE(has_events(engine, "REGISTER_OK", 3)) << engine.log();
    const std::string id = engine.accepted("lvdial", aor + " " + peer.uri());
    EXPECT_TRUE(engine.wait_call_event("CALL_ESTABLISHED", id)) << engine.log();
    EXPECT_TRUE(engine.wait_call_event("CALL_CLOSED", id));
    EXPECT_TRUE(peer.succeeded());
    engine_stop(engine.engine());
    EXPECT_TRUE(registrar.succeeded());
    const auto registers = registrar.received_requests("REGISTER");
    ASSERT_GE(registers.size(), 4U) << engine.log();
    EXPECT_TRUE(binds(registers.front(), "127.0.0.1", false));
    EXPECT_TRUE(binds(registers.back(), "127.0.0.1", true)) << registers.back();  // unregistered at the end
    EXPECT_EQ(engine.log().find("address changed"), std::string::npos) << engine.log();
}

TEST(SipRegistrationTest, ANewHostAddressMovesTheRegistrationAndTheCalls) {
    TempDir dir;
    OwnNetwork net(dir.path());
    if (!net.why_not().empty()) GTEST_SKIP() << "no network namespace of our own here: " << net.why_not();
    // The host's addresses, as a laptop's moving from one network to
    // another; on loopback, so that nothing leaves the namespace.
    ASSERT_TRUE(net.ip({"addr", "add", "198.51.100.1/32", "dev", "lo"}));

    // One registration on each address.
    Sipp registrar(dir.path(), "registrar", Sipp::Options("registrar_binds.xml").key("expires", "300").calls(2));
    RtpSink sink;
    Sipp peer(dir.path(), "peer", Sipp::Options("uas_answer_bye.xml").key("rtp_port", std::to_string(sink.port())));
    RealEngine::Setup setup;
    setup.host_address = true;
    setup.net_check = 1;
    RealEngine engine(dir.path() / "engine", setup);
    ASSERT_TRUE(engine.started());
    const std::string aor = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
    engine.add_account(aor, "", 300);
    ASSERT_TRUE(has_events(engine, "REGISTER_OK", 1)) << engine.log();

    ASSERT_TRUE(net.ip({"addr", "del", "198.51.100.1/32", "dev", "lo"}));
    ASSERT_TRUE(net.ip({"addr", "add", "198.51.100.2/32", "dev", "lo"}));
    ASSERT_TRUE(has_events(engine, "REGISTER_OK", 2)) << engine.log();

    const std::string id = engine.accepted("lvdial", aor + " " + peer.uri());
    EXPECT_TRUE(engine.wait_call_event("CALL_ESTABLISHED", id)) << engine.log();
    EXPECT_TRUE(engine.wait_call_event("CALL_CLOSED", id));
    EXPECT_TRUE(peer.succeeded());
    const auto invites = peer.received_requests("INVITE");
    ASSERT_EQ(invites.size(), 1U);
    EXPECT_NE(sip_header(invites[0], "Contact").find("198.51.100.2:"), std::string::npos) << invites[0];

    engine_stop(engine.engine());
    EXPECT_TRUE(registrar.succeeded());
    // Registered on the first address, then on the second, unregistered
    // from there at the end; nothing went out from the old registration
    // once its address was gone.
    std::vector<std::string> seen;
    for (const auto& r : registrar.received_requests("REGISTER")) {
        const std::string contact = sip_header(r, "Contact");
        seen.push_back((contact.find("198.51.100.1:") != std::string::npos   ? "A"
                        : contact.find("198.51.100.2:") != std::string::npos ? "B"
                                                                          : "?") +
                       std::string(contact.find("expires=0") != std::string::npos ? "-" : "+"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"A+", "B+", "B-"})) << engine.log();
}

TEST(SipRegistrationTest, AnAddressThatGoesAwayFailsTheRegistration) {
    TempDir dir;
    OwnNetwork net(dir.path());
    if (!net.why_not().empty()) GTEST_SKIP() << "no network namespace of our own here: " << net.why_not();
    ASSERT_TRUE(net.ip({"addr", "add", "198.51.100.1/32", "dev", "lo"}));
    Sipp registrar(dir.path(), "registrar", Sipp::Options("registrar_binds.xml").key("expires", "2"));
    RealEngine::Setup setup;
    setup.host_address = true;
    setup.net_check = 1;
    RealEngine engine(dir.path() / "engine", setup);
    ASSERT_TRUE(engine.started());
    engine.add_account("sip:alice@127.0.0.1:" + std::to_string(registrar.port()), "", 300);
    ASSERT_TRUE(has_events(engine, "REGISTER_OK", 1)) << engine.log();
    // No address but loopback's: the next refresh cannot be sent.
    ASSERT_TRUE(net.ip({"addr", "del", "198.51.100.1/32", "dev", "lo"}));
    auto failed = engine.wait_call_event("REGISTER_FAIL");
    ASSERT_TRUE(failed) << engine.log();
    EXPECT_FALSE(failed->value("param", "").empty()) << failed->dump();
    const auto events = engine.events();
    const auto last = std::find_if(events.rbegin(), events.rend(), [](const JsonValue& e) {
        return is_type(e, "REGISTER_OK") || is_type(e, "REGISTER_FAIL");
    });
    EXPECT_TRUE(is_type(*last, "REGISTER_FAIL")) << last->dump();
}

}  // namespace
}  // namespace solvani
