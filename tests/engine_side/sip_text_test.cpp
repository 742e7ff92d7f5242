// SIP texts the engine reads itself: dialog identifiers from the wire, the
// Replaces target, and dialog-info documents.

#include <gtest/gtest.h>

#include "control/dialog_info.hpp"
#include "control/sip_message.hpp"

namespace solvani::sip_engine {
namespace {

TEST(SipMessageTest, DialogIdsOfRequestsAndResponses) {
    const std::string response =
        "SIP/2.0 200 OK\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
        "From: \"Alice\" <sip:alice@pbx.test>;tag=ours1\r\n"
        "To: <sip:bob@pbx.test;transport=udp>;tag=theirs2;x=1\r\n"
        "Call-ID: 8f2a@host\r\n"
        "CSeq: 1 INVITE\r\n\r\n"
        "v=0\r\nTo: ;tag=body\r\n";
    auto ids = read_dialog_ids(response);
    ASSERT_TRUE(ids);
    EXPECT_FALSE(ids->request);
    EXPECT_EQ(ids->call_id, "8f2a@host");
    EXPECT_EQ(ids->from_tag, "ours1");
    EXPECT_EQ(ids->to_tag, "theirs2");

    // Compact header names, a request without a To tag yet.
    auto invite = read_dialog_ids("INVITE sip:bob@pbx.test SIP/2.0\r\ni: abc\r\nf: <sip:a@b;tag=no>;TAG=yes\r\nt: <sip:b@c>\r\n\r\n");
    ASSERT_TRUE(invite);
    EXPECT_TRUE(invite->request);
    EXPECT_EQ(invite->call_id, "abc");
    EXPECT_EQ(invite->from_tag, "yes");
    EXPECT_EQ(invite->to_tag, "");

    EXPECT_FALSE(read_dialog_ids("RTP garbage\r\n"));
    EXPECT_FALSE(read_dialog_ids("OPTIONS sip:x SIP/2.0\r\nFrom: <sip:a@b>;tag=1\r\n\r\n"));  // no Call-ID
}

TEST(SipMessageTest, ReplacesTargetIsEscapedInsideTheUri) {
    EXPECT_EQ(replaces_target("sip:bob@pbx.test:5070;transport=udp", "8f2a@host", "b-2", "a;1"),
              "<sip:bob@pbx.test:5070;transport=udp?Replaces=8f2a%40host%3Bto-tag%3Db-2%3Bfrom-tag%3Da%3B1>");
    EXPECT_EQ(replaces_target("sip:bob@pbx.test?X=1", "c", "t", "f"),
              "<sip:bob@pbx.test?X=1&Replaces=c%3Bto-tag%3Dt%3Bfrom-tag%3Df>");
}

TEST(DialogInfoTest, StatesFromTheDialogs) {
    auto doc = [](std::string dialogs) {
        return "<?xml version=\"1.0\"?>\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"3\" "
               "state=\"full\" entity=\"sip:201@pbx\">" +
               dialogs + "</dialog-info>";
    };
    struct Case {
        std::string xml;
        const char* state;
    };
    const Case cases[] = {
        {doc("<dialog id=\"1\"><state>early</state></dialog>"), "ringing"},
        {doc("<dialog id=\"1\"><state event=\"x\">proceeding</state></dialog>"), "ringing"},
        {doc("<dialog id=\"1\"><state>confirmed</state></dialog>"), "busy"},
        {doc("<dialog id=\"1\"><state>terminated</state></dialog>"), "free"},
        {doc(""), "free"},
        {doc("<dialog id=\"1\"><state>early</state></dialog><dialog id=\"2\"><state> confirmed </state></dialog>"),
         "busy"},
        {doc("<dialog id=\"1\"><state>terminated</state></dialog><dialog id=\"2\"><state>trying</state></dialog>"),
         "ringing"},
        {"<d:dialog-info xmlns:d=\"urn:ietf:params:xml:ns:dialog-info\"><d:dialog><d:state>confirmed</d:state>"
         "</d:dialog></d:dialog-info>",
         "busy"},
        {doc("<dialog id=\"1\"><state/><statement>confirmed</statement></dialog>"), "free"},
    };
    for (const auto& c : cases) EXPECT_EQ(ext_state_from_dialog_info(c.xml), c.state) << c.xml;
}

}  // namespace
}  // namespace solvani::sip_engine
