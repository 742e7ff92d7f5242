// Transfers, deflection and redirection through the real engine.

#include "sip/sip_fixture.hpp"

namespace solvani {
namespace {

// Starts an engine with one account, alice_, for the test. The scripted peers are made by the test
// itself, and are told to use sink_'s port for the media.
class SipTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<RealEngine>(dir_.path() / "engine");
        // A fatal failure here keeps the test body from running, so the tests use engine_ without
        // checking it.
        ASSERT_TRUE(engine_->started());
        engine_->add_account(alice_);
    }
    // The engine ends while its folder in dir_ and the media port of sink_ still exist.
    void TearDown() override { engine_.reset(); }

    Sipp::Options uas(std::string scenario) {
        return Sipp::Options(std::move(scenario)).key("rtp_port", std::to_string(sink_.port()));
    }
    // Dials the peer from alice_ and returns the call's id once CALL_ESTABLISHED has come. A
    // function that returns a value cannot use ASSERT, so after a failed wait the id is returned
    // all the same.
    std::string established_call(const Sipp& peer) {
        const std::string id = engine_->accepted("lvdial", alice_ + " " + peer.uri());
        EXPECT_TRUE(engine_->wait_call_event("CALL_ESTABLISHED", id));
        return id;
    }
    static bool has_type(const std::vector<std::string>& types, std::string_view t) {
        return std::find(types.begin(), types.end(), t) != types.end();
    }

    TempDir dir_;
    RtpSink sink_;
    std::string alice_ = "sip:alice@127.0.0.1";
    // Used as the text of a transfer or deflection target; no test starts a peer for it.
    std::string carol_ = "sip:carol@127.0.0.1:5999";
    std::unique_ptr<RealEngine> engine_;
};

TEST_F(SipTransferTest, BlindTransferRefersAndEndsTheCall) {
    Sipp peer(dir_.path(), "peer", uas("uas_refer.xml"));
    const std::string id = established_call(peer);
    engine_->accepted("lvblind", id + " " + carol_);
    EXPECT_TRUE(engine_->wait_call_event("CALL_CLOSED", id));
    EXPECT_TRUE(peer.succeeded());
    const auto refers = peer.received_requests("REFER");
    ASSERT_EQ(refers.size(), 1U);
    // A blind transfer sends the target as it was given, with no Replaces.
    EXPECT_EQ(sip_header(refers[0], "Refer-To"), carol_);
}

TEST_F(SipTransferTest, RefusedTransferKeepsTheCall) {
    Sipp peer(dir_.path(), "peer", uas("uas_refer_decline.xml"));
    const std::string id = established_call(peer);
    engine_->accepted("lvblind", id + " " + carol_);
    auto failed = engine_->wait_call_event("TRANSFER_FAILED", id);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value("param", ""), "603 Declined");
    // The call is still there: it can be held (the peer takes the re-INVITE)
    // and hung up (the peer takes the BYE), and only then does it close.
    engine_->accepted("lvhold", id + " on");
    EXPECT_FALSE(has_type(engine_->types_of(id), "CALL_CLOSED"));
    engine_->accepted("hangup", id);
    EXPECT_TRUE(engine_->wait_call_event("CALL_CLOSED", id));
    EXPECT_TRUE(peer.succeeded());
}

TEST_F(SipTransferTest, AttendedTransferReplacesTheConsultationDialog) {
    Sipp held_peer(dir_.path(), "held", uas("uas_refer_held.xml"));
    Sipp consulted(dir_.path(), "consulted", uas("uas_answer.xml"));
    const std::string held = established_call(held_peer);
    // The first call goes on hold before the consultation is dialled. lvxfer below takes the held
    // call's id first, then the consultation's.
    engine_->accepted("lvhold", held + " on");
    const std::string consult = established_call(consulted);

    engine_->accepted("lvxfer", held + " " + consult);
    EXPECT_TRUE(engine_->wait_call_event("CALL_CLOSED", held));
    EXPECT_TRUE(held_peer.succeeded());

    // The Replaces names the consultation's dialog: its Call-ID, the
    // consulted party's tag (to-tag) and ours (from-tag).
    const auto invites = consulted.received_requests("INVITE");
    ASSERT_FALSE(invites.empty());
    // The engine placed this call, so its tag is in the From of the INVITE; the peer's tag is read
    // from the To of its 200 OK.
    const std::string our_tag = tag_param(sip_header(invites[0], "From"));
    std::string their_tag;
    for (const auto& line : {consulted.messages()}) {
        // The cut skips the INVITE, whose To has no tag yet. Without a 200 OK the ASSERT ends the
        // test before substr() gets npos, which would throw.
        const auto at = line.find("SIP/2.0 200 OK");
        ASSERT_NE(at, std::string::npos);
        their_tag = tag_param(sip_header(line.substr(at), "To"));
    }
    ASSERT_FALSE(our_tag.empty());
    ASSERT_FALSE(their_tag.empty());
    const auto refers = held_peer.received_requests("REFER");
    ASSERT_EQ(refers.size(), 1U);
    // The Replaces travels as a header inside a URI, where @, ; and = must be percent-encoded:
    // abc@host with the tags t and f becomes abc%40host%3Bto-tag%3Dt%3Bfrom-tag%3Df. The engine's
    // call id serves as the Call-ID here.
    const std::string escaped_id = std::regex_replace(consult, std::regex("@"), "%40");
    EXPECT_EQ(sip_header(refers[0], "Refer-To"), "<" + consulted.uri() + ";transport=udp?Replaces=" + escaped_id +
                                                     "%3Bto-tag%3D" + their_tag + "%3Bfrom-tag%3D" + our_tag + ">");

    // The consultation call is ended by the test, so that its peer can finish its scenario.
    engine_->accepted("hangup", consult);
    EXPECT_TRUE(consulted.succeeded());
}

TEST_F(SipTransferTest, AnInviteReplacingNoDialogOfOursIsTurnedAway) {
    Sipp peer(dir_.path(), "peer", uas("uas_answer.xml"));
    const std::string id = established_call(peer);
    const auto invites = peer.received_requests("INVITE");
    ASSERT_EQ(invites.size(), 1U);
    const std::string our_tag = tag_param(sip_header(invites[0], "From"));
    const std::string log = peer.messages();
    const std::string their_tag = tag_param(sip_header(log.substr(log.find("SIP/2.0 200 OK")), "To"));
    ASSERT_FALSE(our_tag.empty());
    ASSERT_FALSE(their_tag.empty());
    // An unknown dialog, and ours with the tags the wrong way round.
    int n = 0;
    // The tags are seen from whoever receives the INVITE: the to-tag must be the receiver's own.
    // Here the engine receives it, so its tag belongs in to-tag, and the second value names a real
    // call with the two exchanged. That must be refused just like an unknown Call-ID.
    for (const std::string& replaces :
         {std::string("nosuch@127.0.0.1;to-tag=a;from-tag=b"), id + ";to-tag=" + their_tag + ";from-tag=" + our_tag}) {
        SCOPED_TRACE(replaces);
        // The counter gives the two callers names of their own, replacer1 and replacer2.
        Sipp caller(dir_.path(), "replacer" + std::to_string(++n),
                    uas("uac_replaces_unknown.xml").key("replaces", replaces).as("alice").calling(engine_->sip_port()));
        EXPECT_TRUE(caller.succeeded());
    }
    // Nothing rang, and the call it named goes on.
    for (const auto& e : engine_->events()) EXPECT_NE(e.value("type", ""), "CALL_INCOMING");
    EXPECT_FALSE(has_type(engine_->types_of(id), "CALL_CLOSED"));
    engine_->accepted("hangup", id);
    EXPECT_TRUE(peer.succeeded());
}

TEST_F(SipTransferTest, DeflectionAnswers302WithTheTarget) {
    Sipp caller(dir_.path(), "caller",
                uas("uac_deflected.xml").key("contact", carol_).as("alice").calling(engine_->sip_port()));
    auto incoming = engine_->wait_call_event("CALL_INCOMING");
    ASSERT_TRUE(incoming);
    const std::string id = incoming->value("id", "");
    engine_->accepted("lvdeflect", id + " " + carol_);
    EXPECT_TRUE(engine_->wait_call_event("CALL_CLOSED", id));
    // One final answer, the 302 with Contact <target>: the scenario takes no other.
    EXPECT_TRUE(caller.succeeded());
    const std::string log = caller.messages();
    EXPECT_NE(log.find("Contact: <" + carol_ + ">"), std::string::npos);
    // A whole message: a strict caller or a proxy drops one without its
    // length and the empty line that ends the headers.
    std::string redirect;
    // If no 302 came, redirect stays empty and the search for the blank line below fails.
    for (const auto& m : caller.received()) {
        if (m.find("SIP/2.0 302") != std::string::npos) redirect = m;
    }
    EXPECT_EQ(sip_header(redirect, "Content-Length"), "0") << redirect;
    EXPECT_NE(redirect.find("\r\n\r\n"), std::string::npos) << redirect;

    // No call has this id, so a refusal is expected and request() is used to read its text.
    const Response answered = engine_->request("lvdeflect", "nessuna " + carol_);
    EXPECT_FALSE(answered.ok);
    EXPECT_EQ(answered.data, "chiamata non trovata: nessuna");
}

TEST_F(SipTransferTest, RedirectedCallFollowsTheContactOnce) {
    // The target comes first because its address goes into the redirector's Contact.
    Sipp target(dir_.path(), "target", uas("uas_answer.xml"));
    Sipp redirector(dir_.path(), "redirector", uas("uas_redirect.xml").key("contact", target.uri()));
    const std::string id = engine_->accepted("lvdial", alice_ + " " + redirector.uri());
    // The id is the one returned when the redirector was dialled: the call keeps it when it moves
    // to the target.
    ASSERT_TRUE(engine_->wait_call_event("CALL_ESTABLISHED", id));
    EXPECT_TRUE(redirector.succeeded());
    EXPECT_EQ(target.received_requests("INVITE").size(), 1U);
    // The redirect was followed inside the call: no second call, no CALL_REDIRECT.
    std::size_t outgoing = 0;
    for (const auto& e : engine_->events()) {
        EXPECT_NE(e.value("type", ""), "CALL_REDIRECT");
        if (e.value("type", "") == "CALL_OUTGOING") ++outgoing;
    }
    EXPECT_EQ(outgoing, 1U);
    engine_->accepted("hangup", id);
    EXPECT_TRUE(target.succeeded());
}

}  // namespace
}  // namespace solvani
