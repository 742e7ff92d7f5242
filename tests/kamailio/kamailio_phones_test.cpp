// Three whole back ends (solvani-headless with the real engine) registered
// to a real kamailio: what their users see and keep after an attended
// transfer among them and a forwarded call.

#include <nlohmann/json.hpp>

#include "headless/headless_phone.hpp"
#include "kamailio/kamailio_fixture.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh server and three registered phones. The tests drive a phone by sending a
// command through call() and then waiting for the event that shows its effect, often on another
// phone. An "ok" reply alone does not show that the far end has caught up.
class KamailioPhonesTest : public ::testing::Test {
protected:
    // The environment is set before any phone starts, so that the processes started afterwards can
    // inherit it. Port 0 asks the system for a free port, which lets three engines share one
    // address without colliding.
    void SetUp() override {
        ASSERT_TRUE(kamailio_.started());
        set_env("SOLVANI_ENGINE_SIP_LISTEN", "127.0.0.1:0");
        set_env("SOLVANI_ENGINE_AUDIO", "null");
        for (const char* name : {"alice", "bob", "carol"}) {
            auto& phone = phones_.emplace_back(std::make_unique<HeadlessPhone>());
            phone->use_engine(SOLVANI_ENGINE_LAUNCHER);
            phone->start();
            const std::string saved = phone->call(
                "save_account", R"({"id":null,"label":")" + std::string(name) +
                                    R"(","enabled":true,"password":")" + std::string(name) +
                                    R"(-pw","account":{"display_name":"","username":")" + std::string(name) +
                                    R"(","domain":")" + kamailio_.domain() + R"("}})");
            ASSERT_TRUE(saved.starts_with("ok ")) << saved;
            // The reply to save_account comes apart from the registration itself. Without this
            // wait a test could dial a phone that kamailio cannot locate yet.
            ASSERT_TRUE(event(*phone, [](const nlohmann::json& p) { return p.value("type", "") == "REGISTER_OK"; }))
                << name;
        }
    }
    // Runs even when SetUp stopped early, so it loops over the phones that exist instead of
    // assuming three. Every phone is told to quit before the first wait, so they shut down side by
    // side. The server is still up at this point, which lets the last check see that the contacts
    // are gone.
    void TearDown() override {
        for (auto& phone : phones_) phone->host().send(R"({"id":999,"harness":"quit"})");
        for (auto& phone : phones_) EXPECT_EQ(phone->host().wait_exit(), 0);
        phones_.clear();
        unset_env("SOLVANI_ENGINE_SIP_LISTEN");
        unset_env("SOLVANI_ENGINE_AUDIO");
        EXPECT_TRUE(eventually([&] { return kamailio_.contacts() == 0; }, 10s));
    }

    // The indexes follow the order of names in SetUp and hold only once it has finished.
    HeadlessPhone& alice() { return *phones_[0]; }
    HeadlessPhone& bob() { return *phones_[1]; }
    HeadlessPhone& carol() { return *phones_[2]; }

    // The payload of the first event to the page that matches, among the
    // lines seen so far and then those still to come.
    template <class Pred>
    static std::optional<nlohmann::json> event(HeadlessPhone& phone, Pred pred) {
        // Parsing runs with exceptions off: a line that is not JSON becomes a discarded value,
        // fails is_object() and is skipped. The predicate sees only payloads of "sip-event" lines.
        auto matching = [&](const std::string& line) -> std::optional<nlohmann::json> {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.value("event", "") == "sip-event" && j.contains("payload") && pred(j["payload"])) {
                return j["payload"];
            }
            return std::nullopt;
        };
        // Starting from the oldest line finds an event that came before the test asked for it. It
        // also means that an earlier event can match again, so a repeated type needs the call id
        // to tell the calls apart.
        for (const auto& line : phone.output()) {
            if (auto p = matching(line)) return p;
        }
        // The 15 seconds apply to each line, not to the whole search.
        while (auto line = phone.host().next_line(15s)) {
            if (auto p = matching(*line)) return p;
        }
        return std::nullopt;
    }
    // An empty id accepts the first event of that type. The result is empty when nothing matched,
    // so comparing it with the expected id also catches a timeout.
    static std::string call_event(HeadlessPhone& phone, std::string_view type, std::string_view id = {}) {
        auto p = event(phone, [&](const nlohmann::json& e) {
            return e.value("type", "") == type && (id.empty() || e.value("id", "") == id);
        });
        return p ? p->value("id", "") : std::string();
    }
    // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    // The three characters cut off are the "ok " before the JSON.
    static nlohmann::json history(HeadlessPhone& phone) {
        const std::string reply = phone.call("get_history");
        EXPECT_TRUE(reply.starts_with("ok ")) << reply;
        return nlohmann::json::parse(reply.substr(3), nullptr, false);
    }

    // Declared before the server, whose folder lies inside it; members go in reverse order, so
    // kamailio stops before its folder goes.
    TempDir dir_;
    // These passwords must equal the name plus "-pw" that SetUp puts in each account.
    Kamailio kamailio_{dir_.path() / "kamailio", {{"alice", "alice-pw"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}}};
    std::vector<std::unique_ptr<HeadlessPhone>> phones_;
};

TEST_F(KamailioPhonesTest, AttendedTransferKeepsOneRecordPerCallOnEachPhone) {
    const std::string dialled = alice().call("dial", R"({"target":")" + kamailio_.aor("bob") + R"("})");
    ASSERT_EQ(dialled.substr(0, 3), "ok ") << dialled;
    // Both ends report a call under the same id, so the one read here at bob also serves for
    // alice's commands and events.
    const std::string with_bob = call_event(bob(), "CALL_INCOMING");
    ASSERT_FALSE(with_bob.empty());
    ASSERT_EQ(bob().call("answer", R"({"callId":")" + with_bob + R"("})"), "ok null");
    ASSERT_EQ(call_event(alice(), "CALL_ESTABLISHED", with_bob), with_bob);
    ASSERT_EQ(alice().call("set_hold", R"({"callId":")" + with_bob + R"(","hold":true})"), "ok null");
    // Bob's event proves that the hold reached the far end before the second call begins.
    ASSERT_EQ(call_event(bob(), "CALL_HOLD", with_bob), with_bob);

    ASSERT_EQ(alice().call("dial", R"({"target":")" + kamailio_.aor("carol") + R"("})").substr(0, 3), "ok ");
    const std::string consultation = call_event(carol(), "CALL_INCOMING");
    ASSERT_FALSE(consultation.empty());
    ASSERT_EQ(carol().call("answer", R"({"callId":")" + consultation + R"("})"), "ok null");
    ASSERT_EQ(call_event(alice(), "CALL_ESTABLISHED", consultation), consultation);
    const std::string done = alice().call(
        "attended_transfer", R"({"heldId":")" + with_bob + R"(","consultId":")" + consultation + R"("})");
    ASSERT_TRUE(done.starts_with("ok ")) << done;

    // Bob has dialled nothing himself, so an outgoing call on his phone can only come from the
    // transfer. Its id is new, and carol's phone takes it without an answer command while her
    // consultation closes.
    const std::string replacing = call_event(bob(), "CALL_OUTGOING");
    ASSERT_FALSE(replacing.empty());
    EXPECT_EQ(call_event(bob(), "CALL_ESTABLISHED", replacing), replacing);
    EXPECT_EQ(call_event(carol(), "CALL_ESTABLISHED", replacing), replacing);
    EXPECT_EQ(call_event(carol(), "CALL_CLOSED", consultation), consultation);
    ASSERT_EQ(bob().call("hangup", R"({"callId":")" + replacing + R"("})"), "ok null");
    EXPECT_EQ(call_event(carol(), "CALL_CLOSED", replacing), replacing);
    EXPECT_EQ(call_event(alice(), "CALL_CLOSED", with_bob), with_bob);

    // Two calls each: alice's two, bob's from alice and his own to carol,
    // carol's consultation and the call that replaced it.
    for (auto* phone : {&alice(), &bob(), &carol()}) {
        // Polled, because a record may appear a little later than the event that closed its call.
        EXPECT_TRUE(eventually([&] { return history(*phone).size() == 2; }, 10s)) << history(*phone).dump();
    }
    // The id is sought in the whole text of the records, so the check does not depend on which
    // field holds it.
    const auto bobs = history(bob());
    std::string directions;
    for (const auto& r : bobs) directions += r.dump() + "\n";
    EXPECT_NE(directions.find(replacing), std::string::npos) << directions;
}

// Forwarding is set before alice dials. Bob never answers, yet carol rings, and alice's call is
// established under the id that carol saw.
TEST_F(KamailioPhonesTest, AutomaticForwardingMakesTheThirdPhoneRingForTheCaller) {
    ASSERT_EQ(bob().call("set_forwarding", R"({"settings":{"enabled":true,"target":")" + kamailio_.aor("carol") +
                                               R"("}})"),
              "ok null");
    const std::string dialled = alice().call("dial", R"({"target":")" + kamailio_.aor("bob") + R"("})");
    ASSERT_EQ(dialled.substr(0, 3), "ok ") << dialled;
    const std::string at_carol = call_event(carol(), "CALL_INCOMING");
    ASSERT_FALSE(at_carol.empty()) << "the forwarded call never reached the third phone";
    ASSERT_EQ(carol().call("answer", R"({"callId":")" + at_carol + R"("})"), "ok null");
    const std::string id = call_event(alice(), "CALL_ESTABLISHED", at_carol);
    EXPECT_EQ(id, at_carol);  // the caller's own call goes on, with carol
    ASSERT_EQ(alice().call("hangup", R"({"callId":")" + at_carol + R"("})"), "ok null");
    EXPECT_EQ(call_event(carol(), "CALL_CLOSED", at_carol), at_carol);

    // bob's record says where the call went; the caller keeps one record.
    EXPECT_TRUE(eventually([&] { return history(bob()).size() == 1 && history(alice()).size() == 1; }, 10s));
    // Read again because the poll keeps no copy; the size is asserted before the first record is
    // used.
    const auto forwarded = history(bob());
    ASSERT_EQ(forwarded.size(), 1U);
    // A missing field falls back to null, which shows up as a plain mismatch. Both sides are
    // dumped, so both carry JSON quotes.
    EXPECT_EQ(forwarded[0].value("forwarded_to", nlohmann::json()).dump(), nlohmann::json(kamailio_.aor("carol")).dump());
}

}  // namespace
}  // namespace solvani
