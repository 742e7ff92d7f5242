// SIP texts the engine reads itself: dialog identifiers from the wire, the
// Replaces target, and dialog-info documents.

#include <gtest/gtest.h>

#include "control/dialog_info.hpp"
#include "control/sip_message.hpp"

namespace solvani::sip_engine {
namespace {

// Header reading has to cope with what real peers send: compact names, parameters in any case, and
// text that merely looks like a header or a tag.
TEST(SipMessageTest, DialogIdsOfRequestsAndResponses) {
    // The body holds a line that looks like a To header with a tag, so reading must stop at the
    // blank line. The x parameter shows that a tag ends at the next semicolon.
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
    // The tag inside the brackets belongs to the URI; the header's own comes after them, and its
    // name matches in any case.
    EXPECT_EQ(invite->from_tag, "yes");
    // A missing To tag is an empty string and no failure, because a request that opens a dialog
    // has none yet. A missing Call-ID does fail, as the last check shows.
    EXPECT_EQ(invite->to_tag, "");

    EXPECT_FALSE(read_dialog_ids("RTP garbage\r\n"));
    EXPECT_FALSE(read_dialog_ids("OPTIONS sip:x SIP/2.0\r\nFrom: <sip:a@b>;tag=1\r\n\r\n"));  // no Call-ID
}

TEST(SipMessageTest, ReplacesTargetIsEscapedInsideTheUri) {
    // The arguments after the URI are the Call-ID, the to-tag and the from-tag. Their @, ; and =
    // are escaped, or they would be read as parts of the URI itself.
    EXPECT_EQ(replaces_target("sip:bob@pbx.test:5070;transport=udp", "8f2a@host", "b-2", "a;1"),
              "<sip:bob@pbx.test:5070;transport=udp?Replaces=8f2a%40host%3Bto-tag%3Db-2%3Bfrom-tag%3Da%3B1>");
    // A URI that already has headers gets the new one after &, since a second question mark would
    // not start another header.
    EXPECT_EQ(replaces_target("sip:bob@pbx.test?X=1", "c", "t", "f"),
              "<sip:bob@pbx.test?X=1&Replaces=c%3Bto-tag%3Dt%3Bfrom-tag%3Df>");
}

TEST(SipMessageTest, ReferToSplitsTheAddressFromItsHeaders) {
    // What replaces_target writes comes back as it was.
    auto attended = parse_refer_to(replaces_target("sip:bob@pbx.test;transport=udp", "8f2a@host", "b-2", "a;1"));
    ASSERT_TRUE(attended);
    EXPECT_EQ(attended->uri, "sip:bob@pbx.test;transport=udp");
    ASSERT_EQ(attended->headers.size(), 1U);
    EXPECT_EQ(attended->headers[0].first, "Replaces");
    // Unescaping gives back the semicolon inside the from-tag. The value is not taken apart here;
    // that is left to parse_replaces.
    EXPECT_EQ(attended->headers[0].second, "8f2a@host;to-tag=b-2;from-tag=a;1");

    // The leading space, the display name and the parameters after the closing bracket are
    // dropped.
    auto blind = parse_refer_to(" \"Carol\" <sip:carol@pbx.test>;method=INVITE");
    ASSERT_TRUE(blind);
    EXPECT_EQ(blind->uri, "sip:carol@pbx.test");
    EXPECT_TRUE(blind->headers.empty());
    // Without brackets the question mark still starts the headers, which keep their order and are
    // unescaped one by one: x%20y becomes x y.
    auto bare = parse_refer_to("sip:carol@pbx.test?A=1&B=x%20y");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->uri, "sip:carol@pbx.test");
    EXPECT_EQ(bare->headers, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "x y"}}));

    // Broken escapes, and escapes that would write header lines of their own.
    for (const char* bad : {"<sip:c@h?Replaces=a%3>", "<sip:c@h?Replaces=a%zz>", "<sip:c@h?Replaces=a%0D%0AVia%3A%20x>",
                            "<sip:c@h?=1>", "<sip:c@h", "<>", ""}) {
        EXPECT_FALSE(parse_refer_to(bad)) << bad;
    }
}

TEST(SipMessageTest, ReplacesNamesOneDialog) {
    // Parameters may come in any order and case, with spaces around them. The from-tag ends at the
    // semicolon, so 1x is a parameter of its own and is ignored.
    auto ids = parse_replaces(" 8f2a@host ; from-tag=a;1x ;TO-TAG=b-2;early-only");
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->call_id, "8f2a@host");
    EXPECT_EQ(ids->to_tag, "b-2");
    EXPECT_EQ(ids->from_tag, "a");
    EXPECT_TRUE(ids->early_only);
    // A dialog needs the Call-ID and both tags, so leaving out any one of the three refuses the
    // header.
    for (const char* bad : {"8f2a@host;to-tag=b-2", "8f2a@host;from-tag=a", ";to-tag=b;from-tag=a", ""}) {
        EXPECT_FALSE(parse_replaces(bad)) << bad;
    }

    // Replaces is read from an INVITE as the trace sees it.
    auto invite = read_dialog_ids("INVITE sip:bob@pbx.test SIP/2.0\r\nCall-ID: new\r\n"
                                  "Replaces: old@h;to-tag=t;from-tag=f\r\n\r\n");
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->method, "INVITE");
    // The value is handed over as written; parse_replaces has to split it.
    EXPECT_EQ(invite->replaces, "old@h;to-tag=t;from-tag=f");
}

TEST(SipMessageTest, OffersThatHoldTheCall) {
    // The blank line that ends the headers is part of the prefix, so the argument is the body
    // alone.
    auto invite = [](std::string sdp) {
        return "INVITE sip:alice@h SIP/2.0\r\nCall-ID: c\r\nContent-Type: application/sdp\r\n\r\n" + sdp;
    };
    const std::string head = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    const std::string audio = "m=audio 4000 RTP/AVP 0\r\n";
    struct Case {
        std::string message;
        std::optional<bool> holds;
    };
    const Case cases[] = {
        {invite(head + audio + "a=sendonly\r\n"), true},
        {invite(head + audio + "a=inactive\r\n"), true},
        {invite(head + audio + "a=sendrecv\r\n"), false},
        {invite(head + audio), false},
        {invite(head + audio + "a=recvonly\r\n"), false},  // it answers our own hold
        {invite(head + "a=sendonly\r\n" + audio), true},   // the session's direction
        {invite(head + "a=sendonly\r\n" + audio + "a=sendrecv\r\n"), false},
        {invite(head + audio + "m=video 4002 RTP/AVP 96\r\na=inactive\r\n"), false},
        {invite("v=0\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n" + audio), true},
        {invite(""), std::nullopt},
        {invite(head + "m=video 4002 RTP/AVP 96\r\na=sendonly\r\n"), std::nullopt},
        {"INVITE sip:alice@h SIP/2.0\r\nCall-ID: c\r\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sdp_holds(c.message), c.holds) << c.message;
}

TEST(SipMessageTest, HeadersWeWriteEndTheHeaderBlock) {
    // The result closes the header block with a blank line, so nothing can be added behind it. An
    // empty list still gives a complete block.
    EXPECT_EQ(bodiless_headers({"Contact: <sip:carol@pbx.test>"}),
              "Contact: <sip:carol@pbx.test>\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(bodiless_headers({}), "Content-Length: 0\r\n\r\n");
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
    // The busiest dialog wins: confirmed gives busy, then early, proceeding or trying gives
    // ringing, and anything else gives free, as does a document without dialogs. So early next to
    // confirmed is busy, and terminated next to trying is ringing. Elements match by local name
    // whatever the prefix, but by the whole name: statement is not state, and an empty state
    // counts for nothing.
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
