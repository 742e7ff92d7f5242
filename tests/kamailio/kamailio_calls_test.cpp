// Three real engines registered to a real kamailio on loopback call each
// other through it: redirection, blind and attended transfer, hold, a long
// call, a watched colleague's dialogs, and the location table once they
// have quit.

#include "kamailio/kamailio_fixture.hpp"
#include "sip/sip_fixture.hpp"

namespace solvani {
namespace {

// Gives each test its own proxy and three registered engines. Calls are followed by event: a test
// notes how many events an engine has seen, acts, then waits for a matching event after that
// point.
class KamailioCallTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies may rely on all three
    // engines being present and registered.
    void SetUp() override {
        ASSERT_TRUE(kamailio_.started());
        // The order fixes the indices used by alice(), bob() and carol().
        for (const char* name : {"alice", "bob", "carol"}) {
            RealEngine::Setup setup;
            setup.any_sip_port = true;
            auto e = std::make_unique<RealEngine>(dir_.path() / name, setup);
            ASSERT_TRUE(e->started());
            e->add_account(kamailio_.aor(name), password_of(name), 600);
            // Waits for either outcome, so a refused registration fails at once and shows its
            // event instead of running into the time limit.
            auto reg = e->wait_event([](const JsonValue& ev) {
                const std::string t = ev.value("type", "");
                return t == "REGISTER_OK" || t == "REGISTER_FAIL";
            });
            ASSERT_TRUE(reg) << name;
            ASSERT_EQ(reg->value("type", ""), "REGISTER_OK") << name << " " << reg->dump();
            engines_.push_back(std::move(e));
        }
    }
    // The engines go while the proxy is still running, so that they can take leave of it.
    void TearDown() override { engines_.clear(); }

    // Used both for the proxy's user list and for the engines' accounts, which must agree or
    // registration fails.
    static std::string password_of(std::string_view name) { return std::string(name) + "-s3gret0"; }
    RealEngine& alice() { return *engines_[0]; }
    RealEngine& bob() { return *engines_[1]; }
    RealEngine& carol() { return *engines_[2]; }
    std::string aor(std::string_view name) const { return kamailio_.aor(name); }

    // The id of the next incoming call at `e` (after the events seen so far).
    static std::string next_incoming(RealEngine& e, std::size_t from) {
        // The caller must take the event count before causing the call; taken later, it could
        // already include the event and the wait would miss it. An empty string means no call came
        // in time.
        auto incoming = e.wait_event([](const JsonValue& ev) { return ev.value("type", "") == "CALL_INCOMING"; },
                                     15s, from);
        return incoming ? incoming->value("id", "") : std::string();
    }

    // A call from `from` to `to`, answered.
    std::string established(RealEngine& from, std::string_view from_name, RealEngine& to, std::string_view to_name) {
        // Counted before dialling, for the reason above. The checks in this method are non-fatal
        // because gtest's fatal ones need a function returning void; after a failure the id is
        // still returned and the test goes on.
        const std::size_t seen = to.events().size();
        const std::string id = from.accepted("lvdial", aor(from_name) + " " + aor(to_name));
        const std::string in = next_incoming(to, seen);
        EXPECT_EQ(in, id);  // one dialog end to end
        to.accepted("accept", in);
        EXPECT_TRUE(from.wait_call_event("CALL_ESTABLISHED", id, 15s));
        EXPECT_TRUE(to.wait_call_event("CALL_ESTABLISHED", id, 15s));
        return id;
    }

    // Every call an engine saw began exactly once (CALL_INCOMING or
    // CALL_OUTGOING), which the history keeps one record for, and has ended:
    // none is left ringing.
    static void each_call_begins_and_ends_once(const RealEngine& e, std::string_view who) {
        // For each call id, the first number counts beginnings and the second endings. A healthy
        // call gives (1, 1); (2, 1) means it was announced twice and (1, 0) that it never closed.
        // The events are read once without waiting, so tests must first wait for the closing of
        // their calls.
        std::map<std::string, std::pair<int, int>> seen;
        for (const auto& ev : e.events()) {
            const std::string id = ev.value("id", "");
            // Events of other classes, such as registrations, and events without an id belong to
            // no call.
            if (ev.value("class", "") != "call" || id.empty()) continue;
            const std::string t = ev.value("type", "");
            seen[id].first += t == "CALL_INCOMING" || t == "CALL_OUTGOING" ? 1 : 0;
            seen[id].second += t == "CALL_CLOSED" ? 1 : 0;
        }
        for (const auto& [id, n] : seen) {
            // Collects all event types of the call for the failure message, so a wrong count shows
            // what happened.
            std::string types;
            for (const auto& t : e.types_of(id)) types += " " + t;
            EXPECT_EQ(n, std::make_pair(1, 1)) << who << ": " << id << types;
        }
    }

    // The order of these members matters: the proxy's directory lies inside dir_, so dir_ must be
    // built first, and on destruction the engines go first and the directory last.
    TempDir dir_;
    Kamailio kamailio_{dir_.path() / "kamailio",
                       {{"alice", password_of("alice")}, {"bob", password_of("bob")}, {"carol", password_of("carol")}}};
    std::vector<std::unique_ptr<RealEngine>> engines_;
};

TEST_F(KamailioCallTest, DeflectionRingsTheThirdPhoneAndTheCallGoesOnThere) {
    // The same command serves the automatic forwarding: while ringing, and at once.
    for (const bool answer_after_ringing : {true, false}) {
        SCOPED_TRACE(answer_after_ringing ? "deflected while ringing" : "forwarded at once");
        // Counted anew in each round, or the second would find the calls of the first.
        const std::size_t bob_seen = bob().events().size();
        const std::size_t carol_seen = carol().events().size();
        const std::string id = alice().accepted("lvdial", aor("alice") + " " + aor("bob"));
        const std::string at_bob = next_incoming(bob(), bob_seen);
        ASSERT_EQ(at_bob, id);
        // In the first round alice must have seen the ringing before bob deflects. In the second
        // he deflects as soon as the call reaches him, without waiting for her side.
        if (answer_after_ringing) {
            ASSERT_TRUE(alice().wait_event([&](const JsonValue& e) {
                return e.value("id", "") == id && e.value("type", "") == "CALL_RINGING";
            }));
        }
        bob().accepted("lvdeflect", at_bob + " " + aor("carol"));
        EXPECT_TRUE(bob().wait_call_event("CALL_CLOSED", at_bob));

        // The id at carol isn't compared with the caller's; what counts is that alice's call gets
        // established under the id she dialled with.
        const std::string at_carol = next_incoming(carol(), carol_seen);
        ASSERT_FALSE(at_carol.empty()) << "the caller never followed the redirection";
        carol().accepted("accept", at_carol);
        // The caller's call is the one that now talks to carol.
        auto established = alice().wait_call_event("CALL_ESTABLISHED", id, 15s);
        ASSERT_TRUE(established);
        ASSERT_TRUE(carol().wait_call_event("CALL_ESTABLISHED", at_carol));
        alice().accepted("hangup", id);
        EXPECT_TRUE(carol().wait_call_event("CALL_CLOSED", at_carol));
        EXPECT_TRUE(alice().wait_call_event("CALL_CLOSED", id));
    }
    each_call_begins_and_ends_once(alice(), "alice");
    each_call_begins_and_ends_once(bob(), "bob");
    each_call_begins_and_ends_once(carol(), "carol");
}

TEST_F(KamailioCallTest, AttendedTransferLeavesTheTransfereeTalkingToTheTarget) {
    // alice talks to bob, holds him, consults carol, and joins them.
    const std::string with_bob = established(alice(), "alice", bob(), "bob");
    // The first call must be on hold at bob's end before alice places the second one.
    alice().accepted("lvhold", with_bob + " on");
    ASSERT_TRUE(bob().wait_call_event("CALL_HOLD", with_bob));
    const std::string consultation = established(alice(), "alice", carol(), "carol");
    // Counted once the consultation stands, so that its own events at carol aren't taken for those
    // of the replacing call.
    const std::size_t bob_seen = bob().events().size();
    const std::size_t carol_seen = carol().events().size();
    // The call to be transferred comes first, the consultation second. Three calls are then in
    // play: alice with bob, alice with carol, and the new one from bob to carol that outlives the
    // other two.
    alice().accepted("lvxfer", with_bob + " " + consultation);

    // bob calls carol himself: a call of his that begins as any outgoing call.
    auto outgoing = bob().wait_event(
        [](const JsonValue& e) { return e.value("type", "") == "CALL_OUTGOING"; }, 15s, bob_seen);
    ASSERT_TRUE(outgoing) << "the transferee placed no call";
    // Bob and carol know the new call by the same id, which lets the test recognise it at carol's
    // end.
    const std::string replacing = outgoing->value("id", "");
    EXPECT_NE(outgoing->value("peeruri", "").find("carol"), std::string::npos) << outgoing->dump();
    // carol takes it in place of the consultation, without being asked.
    auto at_carol = carol().wait_event(
        [&](const JsonValue& e) { return e.value("type", "") == "CALL_ESTABLISHED" && e.value("id", "") == replacing; },
        15s, carol_seen);
    ASSERT_TRUE(at_carol) << "the target did not take the replacing call";
    EXPECT_TRUE(bob().wait_call_event("CALL_ESTABLISHED", replacing));
    // Both earlier calls must close at both ends, or a phone would be left with a dead call.
    EXPECT_TRUE(carol().wait_call_event("CALL_CLOSED", consultation));
    EXPECT_TRUE(alice().wait_call_event("CALL_CLOSED", consultation));
    EXPECT_TRUE(alice().wait_call_event("CALL_CLOSED", with_bob));
    EXPECT_TRUE(bob().wait_call_event("CALL_CLOSED", with_bob));

    bob().accepted("hangup", replacing);
    EXPECT_TRUE(carol().wait_call_event("CALL_CLOSED", replacing));
    EXPECT_TRUE(bob().wait_call_event("CALL_CLOSED", replacing));
    each_call_begins_and_ends_once(alice(), "alice");
    each_call_begins_and_ends_once(bob(), "bob");
    // The replacing call also needs exactly one CALL_INCOMING at carol, although the test never
    // sends her an accept for it.
    each_call_begins_and_ends_once(carol(), "carol");
}

TEST_F(KamailioCallTest, BlindTransferMakesTheTransfereeCallTheTarget) {
    const std::string with_bob = established(alice(), "alice", bob(), "bob");
    const std::size_t bob_seen = bob().events().size();
    const std::size_t carol_seen = carol().events().size();
    // Takes the address of the target instead of a second call: alice never speaks to carol. Hence
    // carol has to accept here, unlike in the attended transfer.
    alice().accepted("lvblind", with_bob + " " + aor("carol"));
    auto outgoing = bob().wait_event(
        [](const JsonValue& e) { return e.value("type", "") == "CALL_OUTGOING"; }, 15s, bob_seen);
    ASSERT_TRUE(outgoing) << "the transferee's call did not begin as an outgoing call";
    const std::string id = outgoing->value("id", "");
    ASSERT_EQ(next_incoming(carol(), carol_seen), id);  // it rings, as any call
    carol().accepted("accept", id);
    EXPECT_TRUE(bob().wait_call_event("CALL_ESTABLISHED", id));
    // Alice is out of it once bob's new call stands: the original call closes at both ends while
    // bob and carol go on.
    EXPECT_TRUE(alice().wait_call_event("CALL_CLOSED", with_bob));
    EXPECT_TRUE(bob().wait_call_event("CALL_CLOSED", with_bob));
    carol().accepted("hangup", id);
    EXPECT_TRUE(bob().wait_call_event("CALL_CLOSED", id));
    EXPECT_TRUE(carol().wait_call_event("CALL_CLOSED", id));
    each_call_begins_and_ends_once(alice(), "alice");
    each_call_begins_and_ends_once(bob(), "bob");
    each_call_begins_and_ends_once(carol(), "carol");
}

TEST_F(KamailioCallTest, ALongHeldCallIsAnnouncedAndStillHangsUpCleanly) {
    const std::string id = established(alice(), "alice", bob(), "bob");
    alice().accepted("lvhold", id + " on");
    auto held = bob().wait_call_event("CALL_HOLD", id);
    ASSERT_TRUE(held) << "the held party was not told";
    EXPECT_EQ(held->value("class", ""), "call");
    // Past the registrar's and the stack's own timers: the call stays up.
    EXPECT_FALSE(bob().wait_call_event("CALL_CLOSED", id, 150s));
    // Bob's wait has already spent the time; a moment is enough to see whether alice's end has
    // closed.
    EXPECT_FALSE(alice().wait_call_event("CALL_CLOSED", id, 1ms));
    alice().accepted("lvhold", id + " off");
    EXPECT_TRUE(bob().wait_call_event("CALL_RESUME", id));
    alice().accepted("hangup", id);
    // Kept for its param, which must not mention 408, the SIP status for a request time-out.
    auto closed = bob().wait_call_event("CALL_CLOSED", id);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(alice().wait_call_event("CALL_CLOSED", id));
    // Closed by the BYE, not by a time-out.
    EXPECT_EQ(closed->value("param", "").find("408"), std::string::npos) << closed->dump();
}

TEST_F(KamailioCallTest, AWatchedColleagueLightsUpWithTheCallsThroughTheProxy) {
    alice().accepted("lvwatch", aor("bob"));
    // The states reported for bob so far, in order, with consecutive repeats folded into one:
    // free, free, ringing gives free, ringing. A notification that repeats the current state
    // therefore doesn't disturb the final comparison.
    auto states = [&] {
        std::vector<std::string> out;
        for (const auto& e : alice().events()) {
            if (e.value("type", "") != "EXT_STATE" || e.value("uri", "") != aor("bob")) continue;
            const std::string state = e.value("state", "");
            if (out.empty() || out.back() != state) out.push_back(state);
        }
        return out;
    };
    // Carol may dial only after the first state has arrived, or the list might not begin with
    // free. This also makes the back() calls below valid, as they need a list that isn't empty.
    ASSERT_TRUE(eventually([&] { return !states().empty(); }, 10s)) << "no NOTIFY for the subscription";
    const std::size_t seen = bob().events().size();
    const std::string id = carol().accepted("lvdial", aor("carol") + " " + aor("bob"));
    ASSERT_EQ(next_incoming(bob(), seen), id);
    // Each state is awaited before the call moves on; otherwise a short-lived one might be skipped
    // and the full sequence at the end would not match.
    EXPECT_TRUE(eventually([&] { return states().back() == "ringing"; }, 10s));
    bob().accepted("accept", id);
    EXPECT_TRUE(eventually([&] { return states().back() == "busy"; }, 10s));
    carol().accepted("hangup", id);
    EXPECT_TRUE(eventually([&] { return states().back() == "free"; }, 10s));
    EXPECT_EQ(states(), (std::vector<std::string>{"free", "ringing", "busy", "free"}));
    alice().accepted("lvunwatch", "*");
}

TEST_F(KamailioCallTest, EnginesThatQuitLeaveNoContactBehind) {
    // One contact for each engine. No waiting is needed, since SetUp has already seen all three
    // registrations succeed.
    EXPECT_EQ(kamailio_.contacts(), 3U) << kamailio_.rpc("ul.dump").value_or("");
    engines_.clear();  // each quits as the back end makes it quit
    // Polled, because the proxy may handle the departures a little after the engines are gone.
    // TearDown then finds an empty list and has nothing left to do.
    EXPECT_TRUE(eventually([&] { return kamailio_.contacts() == 0; }, 10s)) << kamailio_.rpc("ul.dump").value_or("");
}

}  // namespace
}  // namespace solvani
