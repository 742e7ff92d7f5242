// A real engine's registrations at a real kamailio when things change or go
// wrong: a mistyped password must not flood the registrar, and a host that
// moves to another address registers from there.

#include "kamailio/kamailio_fixture.hpp"
#include "sip/own_network.hpp"
#include "sip/sip_fixture.hpp"

namespace solvani {
namespace {

// The REGISTERs kamailio has received so far (its script logs each request).
std::size_t registers_at(const Kamailio& k) {
    const std::string log = k.log();
    std::size_t n = 0;
    for (auto at = log.find("request REGISTER "); at != std::string::npos; at = log.find("request REGISTER ", at + 1)) {
        ++n;
    }
    return n;
}

TEST(KamailioRegistrationTest, AMistypedPasswordIsTriedOnceAndNotAgain) {
    TempDir dir;
    Kamailio kamailio(dir.path() / "kamailio", {{"alice", "alice-s3gret0"}});
    ASSERT_TRUE(kamailio.started());
    RealEngine engine(dir.path() / "engine");
    ASSERT_TRUE(engine.started());
    engine.add_account(kamailio.aor("alice"), "alice-segreto", 600);
    auto failed = engine.wait_call_event("REGISTER_FAIL", {}, 15s);
    ASSERT_TRUE(failed) << engine.log();
    EXPECT_EQ(failed->value("param", ""), "401 Unauthorized") << failed->dump();
    // A minute is past any back-off of a failure that is not a refusal, and
    // well inside the registration interval: nothing more may come.
    EXPECT_FALSE(eventually([&] { return registers_at(kamailio) > 2; }, 60s)) << kamailio.log();
    EXPECT_LE(registers_at(kamailio), 2U);
    EXPECT_GE(registers_at(kamailio), 1U) << kamailio.log();
    EXPECT_EQ(kamailio.contacts(), 0U) << kamailio.rpc("ul.dump").value_or("");
    const auto events = engine.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const JsonValue& e) { return e.value("type", "") == "REGISTER_FAIL"; }),
              1);
}

TEST(KamailioRegistrationTest, ANewHostAddressReRegistersAndCallsGoOnFromThere) {
    TempDir dir;
    OwnNetwork net(dir.path());
    if (!net.why_not().empty()) GTEST_SKIP() << "no network namespace of our own here: " << net.why_not();
    // kamailio stays on 127.0.0.1; alice's host moves from A to B, both on
    // loopback so that nothing leaves the namespace.
    ASSERT_TRUE(net.ip({"addr", "add", "198.51.100.1/32", "dev", "lo"}));
    Kamailio kamailio(dir.path() / "kamailio", {{"alice", "alice-s3gret0"}, {"bob", "bob-s3gret0"}});
    ASSERT_TRUE(kamailio.started());
    RealEngine::Setup moving;
    moving.host_address = true;
    moving.net_check = 1;
    RealEngine alice(dir.path() / "alice", moving);
    RealEngine::Setup staying;
    staying.any_sip_port = true;
    RealEngine bob(dir.path() / "bob", staying);
    ASSERT_TRUE(alice.started());
    ASSERT_TRUE(bob.started());
    alice.add_account(kamailio.aor("alice"), "alice-s3gret0", 600);
    bob.add_account(kamailio.aor("bob"), "bob-s3gret0", 600);
    ASSERT_TRUE(alice.wait_call_event("REGISTER_OK", {}, 15s)) << alice.log();
    ASSERT_TRUE(bob.wait_call_event("REGISTER_OK", {}, 15s)) << bob.log();
    const auto alice_contacts = [&] {
        const std::string dump = kamailio.rpc("ul.dump").value_or("");
        return std::make_pair(dump.find("@198.51.100.1:") != std::string::npos,
                              dump.find("@198.51.100.2:") != std::string::npos);
    };
    ASSERT_TRUE(eventually([&] { return alice_contacts() == std::make_pair(true, false); }, 10s))
        << kamailio.rpc("ul.dump").value_or("");

    ASSERT_TRUE(net.ip({"addr", "del", "198.51.100.1/32", "dev", "lo"}));
    ASSERT_TRUE(net.ip({"addr", "add", "198.51.100.2/32", "dev", "lo"}));
    // The old contact goes with the new one's registration.
    EXPECT_TRUE(eventually([&] { return alice_contacts() == std::make_pair(false, true); }, 30s))
        << kamailio.rpc("ul.dump").value_or("") << "\n" << alice.log();

    // Calls through kamailio reach alice at B, and hers go out from there.
    for (const bool alice_calls : {true, false}) {
        SCOPED_TRACE(alice_calls ? "alice calls" : "bob calls");
        RealEngine& caller = alice_calls ? alice : bob;
        RealEngine& callee = alice_calls ? bob : alice;
        const std::size_t seen = callee.events().size();
        const std::string id = caller.accepted(
            "lvdial", kamailio.aor(alice_calls ? "alice" : "bob") + " " + kamailio.aor(alice_calls ? "bob" : "alice"));
        auto incoming = callee.wait_event(
            [](const JsonValue& e) { return e.value("type", "") == "CALL_INCOMING"; }, 15s, seen);
        ASSERT_TRUE(incoming) << caller.log() << "\n" << kamailio.log();
        callee.accepted("accept", incoming->value("id", ""));
        EXPECT_TRUE(caller.wait_call_event("CALL_ESTABLISHED", id, 15s)) << caller.log();
        EXPECT_TRUE(callee.wait_call_event("CALL_ESTABLISHED", incoming->value("id", ""), 15s));
        caller.accepted("hangup", id);
        EXPECT_TRUE(callee.wait_call_event("CALL_CLOSED", incoming->value("id", "")));
        EXPECT_TRUE(caller.wait_call_event("CALL_CLOSED", id));
    }
}

}  // namespace
}  // namespace solvani
