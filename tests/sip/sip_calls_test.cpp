// Registration and calls through the real engine against SIPp on loopback.

#include "sip/sip_fixture.hpp"

namespace solvani {
namespace {

// Holds one temporary folder and one RTP sink for the peers and the engine of a test. Those are
// locals of the test body, so they are destroyed before the folder and the sink.
class SipCallTest : public ::testing::Test {
protected:
    std::filesystem::path engine_folder() const { return dir_.path() / "engine"; }
    // `rtp_port` passes the sink's port to the scenario, so that the engine's audio arrives where
    // it is counted.
    Sipp::Options uas(std::string scenario) {
        return Sipp::Options(std::move(scenario)).key("rtp_port", std::to_string(sink_.port()));
    }
    std::string alice() const { return "sip:alice@127.0.0.1"; }

    TempDir dir_;
    RtpSink sink_;
};

TEST_F(SipCallTest, RegistersAfterTheChallengeAndFailsWithAWrongPassword) {
    struct Case {
        const char* password;
        const char* type;
        const char* param;
    };
    // The registrar expects `s3gret0` in both rounds; the password given to the engine changes,
    // and the expected event with it.
    for (const Case c : {Case{"s3gret0", "REGISTER_OK", "200 OK"}, Case{"sbagliata", "REGISTER_FAIL", "403 Forbidden"}}) {
        SCOPED_TRACE(c.password);
        Sipp registrar(dir_.path(), std::string("registrar-") + c.type,
                       Sipp::Options("registrar.xml").key("user", "alice").key("password", "s3gret0"));
        RealEngine engine(engine_folder());
        ASSERT_TRUE(engine.started());
        const std::string aor = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
        engine.add_account(aor, c.password, 300);
        // Waiting for either outcome lets a wrong one fail at the comparisons below, with its
        // text, instead of as a timeout.
        auto result = engine.wait_event([](const JsonValue& e) {
            const std::string t = e.value("type", "");
            return t == "REGISTER_OK" || t == "REGISTER_FAIL";
        });
        ASSERT_TRUE(result);
        EXPECT_EQ(result->value("type", ""), c.type);
        EXPECT_EQ(result->value("param", ""), c.param);
        EXPECT_EQ(result->value("accountaor", ""), aor);
        EXPECT_EQ(result->value("class", ""), "register");
        EXPECT_TRUE(registrar.succeeded());
        // The challenge was answered (with the password's digest, never the password).
        const auto registers = registrar.received_requests("REGISTER");
        // The first request meets the challenge and the second carries the answer. After the 403
        // there must be no third try with the same password.
        ASSERT_EQ(registers.size(), 2U);
        EXPECT_NE(sip_header(registers[1], "Authorization").find("Digest username=\"alice\""), std::string::npos);
        EXPECT_EQ(registrar.messages().find(c.password), std::string::npos);
        EXPECT_EQ(engine.log().find(c.password), std::string::npos);
    }
}

TEST_F(SipCallTest, OutgoingCallRingsIsAnsweredAndEnds) {
    // The peer comes first because the dial command needs its address; for incoming calls the
    // order is reversed.
    Sipp peer(dir_.path(), "peer", uas("uas_answer_bye.xml"));
    RealEngine engine(engine_folder());
    ASSERT_TRUE(engine.started());
    engine.add_account(alice());
    // The argument is the account's address, a blank and the address to call. The reply is the id
    // by which the call's events are found.
    const std::string id = engine.accepted("lvdial", alice() + " " + peer.uri());
    ASSERT_FALSE(id.empty());
    // The test sends no hangup, so the end comes from the far side. Waiting for it first completes
    // the call's events before they are compared.
    ASSERT_TRUE(engine.wait_call_event("CALL_CLOSED", id));
    EXPECT_TRUE(peer.succeeded());
    const auto types = engine.types_of(id);
    const std::vector<std::string> expected = {"CALL_OUTGOING", "CALL_RINGING", "CALL_ESTABLISHED", "CALL_CLOSED"};
    std::vector<std::string> lifecycle;
    for (const auto& t : types) {
        // Other event types are dropped, but order and repeats stay, so a second CALL_RINGING
        // would fail the comparison.
        if (std::find(expected.begin(), expected.end(), t) != expected.end()) lifecycle.push_back(t);
    }
    EXPECT_EQ(lifecycle, expected);
    // The first event is the engine's own CALL_OUTGOING, as for any call.
    auto first = engine.wait_call_event("CALL_OUTGOING", id);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value("direction", ""), "outgoing");
    EXPECT_EQ(first->value("accountaor", ""), alice());
    EXPECT_EQ(first->value("class", ""), "call");
    // The Call-ID on the wire is the id the engine replied.
    const auto invites = peer.received_requests("INVITE");
    ASSERT_EQ(invites.size(), 1U);
    EXPECT_EQ(sip_header(invites[0], "Call-ID"), id);
    EXPECT_GT(sink_.count(), 0U);  // the paced device sent audio
    // This looks at the events of the whole run, not just those that carry the call's id.
    for (const auto& e : engine.events()) {
        const std::string t = e.value("type", "");
        EXPECT_FALSE(t.ends_with("_SDP") || t.starts_with("VU_") || t == "CALL_RTCP") << t;
    }
}

TEST_F(SipCallTest, IncomingCallIsAcceptedOrRejectedWithBusy) {
    struct Case {
        const char* scenario;
        bool accept;
    };
    for (const Case c : {Case{"uac_call.xml", true}, Case{"uac_rejected.xml", false}}) {
        SCOPED_TRACE(c.scenario);
        RealEngine engine(engine_folder());
        ASSERT_TRUE(engine.started());
        engine.add_account(alice());
        // The caller is started after the engine because it needs the engine's SIP port.
        Sipp caller(dir_.path(), c.accept ? "caller" : "rejected",
                    Sipp::Options(c.scenario)
                        .key("rtp_port", std::to_string(sink_.port()))
                        .as("alice")
                        .calling(engine.sip_port()));
        // No id can be given yet: the call comes from outside, and its id is learnt from this
        // event.
        auto incoming = engine.wait_call_event("CALL_INCOMING");
        ASSERT_TRUE(incoming);
        const std::string id = incoming->value("id", "");
        EXPECT_EQ(incoming->value("direction", ""), "incoming");
        EXPECT_EQ(incoming->value("peerdisplayname", ""), "Chiamante");
        EXPECT_EQ(incoming->value("accountaor", ""), alice());
        if (c.accept) {
            engine.accepted("accept", id);
            EXPECT_TRUE(engine.wait_call_event("CALL_ESTABLISHED", id));
        } else {
            // A hangup before the call is accepted rejects it with the given code; 486 is SIP's
            // Busy Here.
            engine.accepted("hangup", id + " scode=486 reason=Busy");
        }
        EXPECT_TRUE(engine.wait_call_event("CALL_CLOSED", id));
        // In the second round the rejection is what the scenario expects, so that counts as
        // success too.
        EXPECT_TRUE(caller.succeeded());
        // The call is gone from the engine.
        const Response again = engine.request("accept", id);
        EXPECT_FALSE(again.ok);
        EXPECT_EQ(again.data, "chiamata non trovata: " + id);
    }
}

TEST_F(SipCallTest, TheOtherPartyHoldingAndResumingIsAnnounced) {
    RealEngine engine(engine_folder());
    ASSERT_TRUE(engine.started());
    engine.add_account(alice());
    Sipp caller(dir_.path(), "holder",
                Sipp::Options("uac_holds.xml").key("rtp_port", std::to_string(sink_.port())).as("alice").calling(
                    engine.sip_port()));
    auto incoming = engine.wait_call_event("CALL_INCOMING");
    ASSERT_TRUE(incoming);
    const std::string id = incoming->value("id", "");
    engine.accepted("accept", id);
    // Hold and resume come before the end of the call, so waiting for CALL_CLOSED makes the
    // filtered list below final.
    ASSERT_TRUE(engine.wait_call_event("CALL_CLOSED", id, 15s));
    EXPECT_TRUE(caller.succeeded());
    std::vector<std::string> holds;
    for (const auto& t : engine.types_of(id)) {
        if (t == "CALL_HOLD" || t == "CALL_RESUME") holds.push_back(t);
    }
    // One hold and one resume, in this order; a repeated announcement would fail here.
    EXPECT_EQ(holds, (std::vector<std::string>{"CALL_HOLD", "CALL_RESUME"}));
    auto held = engine.wait_call_event("CALL_HOLD", id);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->value("class", ""), "call");
    EXPECT_EQ(held->value("peerdisplayname", ""), "Chiamante");
}

TEST_F(SipCallTest, WatchedExtensionsFollowTheirDialogStates) {
    RealEngine engine(engine_folder());
    ASSERT_TRUE(engine.started());
    engine.add_account(alice());
    Sipp notifier(dir_.path(), "notifier", Sipp::Options("notifier.xml").as("201"));
    Sipp refuser(dir_.path(), "refuser", Sipp::Options("notifier_refuses.xml").as("202"));
    const std::string watched = notifier.uri("201");
    const std::string refused = refuser.uri("202");
    engine.accepted("lvwatch", watched + " " + refused);

    // Reads the event list afresh at each call, which lets eventually poll it.
    auto states_of = [&](const std::string& uri) {
        std::vector<std::string> out;
        for (const auto& e : engine.events()) {
            if (e.value("type", "") == "EXT_STATE" && e.value("uri", "") == uri) out.push_back(e.value("state", ""));
        }
        return out;
    };
    // Waits until enough states have arrived for both addresses; the equality checks below then
    // catch a wrong order or an extra state.
    EXPECT_TRUE(eventually([&] { return states_of(watched).size() >= 3 && !states_of(refused).empty(); }, 10s));
    EXPECT_EQ(states_of(watched), (std::vector<std::string>{"ringing", "busy", "free"}));
    // A refused subscription is reported once as `offline`, so the extension is not left without a
    // state.
    EXPECT_EQ(states_of(refused), (std::vector<std::string>{"offline"}));
    EXPECT_TRUE(refuser.succeeded());
    // The star ends the watches without naming them. It must come before the notifier is checked,
    // whose scenario waits for the unsubscribe.
    engine.accepted("lvunwatch", "*");
    EXPECT_TRUE(notifier.succeeded());  // it took the unsubscribe

    // An empty list is an error, not a way of watching nothing.
    const Response none = engine.request("lvwatch", "");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.data, "nessun indirizzo");
}

}  // namespace
}  // namespace solvani
