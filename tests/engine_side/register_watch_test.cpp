// When the engine tries a failed registration again, and which answers
// refuse the credentials themselves.

#include <gtest/gtest.h>

#include "control/register_watch.hpp"

namespace solvani::sip_engine {
namespace {

// Other failures wait 30 s, doubled for each further failure in a row, up to the registration
// interval. The 30 s minimum is applied after that cap, so an interval of 10 still gives 30.
TEST(RegisterRetryTest, RefusalWaitsTheIntervalOtherFailuresBackOff) {
    struct Case {
        RegisterFailure kind;
        std::uint32_t in_a_row;
        std::uint32_t regint;
        std::uint32_t seconds;
    };
    // The seventh failure gives 30 * 64 = 1920. The eighth would give 3840 and is cut to 3600, and
    // the third with an interval of 100 is cut from 120 to 100. The row with 1000 failures checks
    // that the doubling does not overflow.
    const Case cases[] = {
        {RegisterFailure::CredentialsRefused, 1, 3600, 3600},
        {RegisterFailure::CredentialsRefused, 1, 10, 30},  // never sooner than 30 s
        {RegisterFailure::Other, 1, 3600, 30},
        {RegisterFailure::Other, 2, 3600, 60},
        {RegisterFailure::Other, 3, 3600, 120},
        {RegisterFailure::Other, 7, 3600, 1920},
        {RegisterFailure::Other, 8, 3600, 3600},  // capped at the interval
        {RegisterFailure::Other, 1000, 3600, 3600},
        {RegisterFailure::Other, 3, 100, 100},
        {RegisterFailure::Other, 1, 10, 30},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(register_retry_seconds(c.kind, c.in_a_row, c.regint), c.seconds)
            << static_cast<int>(c.kind) << " " << c.in_a_row << " " << c.regint;
    }
}

// Call-ID and branch are the same in each request, so the steps below can be told apart by CSeq
// alone.
std::string register_request(std::string_view cseq, bool credentials) {
    return std::string("REGISTER sip:pbx.test SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
                       "From: <sip:alice@pbx.test;transport=udp>;tag=a1\r\n"
                       "To: <sip:alice@pbx.test;transport=udp>\r\n"
                       "Call-ID: reg-1\r\n"
                       "CSeq: ") +
           std::string(cseq) + " REGISTER\r\n" +
           (credentials ? "Authorization: Digest username=\"alice\", realm=\"pbx.test\", nonce=\"n\"\r\n" : "") +
           "Content-Length: 0\r\n\r\n";
}

// extra goes in straight after the status line, so each header in it must bring its own line end.
// The answer uses the compact names t and i where the request spells them out, so a match depends
// on treating both forms as one header.
std::string register_answer(std::string_view status, std::string_view cseq, std::string_view extra = {}) {
    return "SIP/2.0 " + std::string(status) +
           "\r\n" + std::string(extra) +
           "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
           "From: <sip:alice@pbx.test;transport=udp>;tag=a1\r\n"
           "t: \"Alice\" <sip:alice@pbx.test;transport=udp>;tag=r9\r\n"
           "i: reg-1\r\n"
           "CSeq: " +
           std::string(cseq) + " REGISTER\r\nContent-Length: 0\r\n\r\n";
}

TEST(CredentialWatchTest, OnlyAnAnswerToTheCredentialsRefusesThem) {
    struct Step {
        bool tx;
        std::string message;
        std::optional<std::string> refused;  // the reason, when the step is a refusal
    };
    // The steps run in order through one watch, and each depends on what the earlier ones left
    // behind. A sent REGISTER with credentials becomes the one waited for; a 100 leaves it
    // waiting, and a final answer settles it, so a repeated 401 reports nothing. A later REGISTER
    // takes its place, with or without credentials. Numbers are compared for equality, not order:
    // 8 comes after 12 here.
    const std::vector<Step> steps = {
        {true, register_request("1", false), std::nullopt},
        {false, register_answer("401 Unauthorized", "1"), std::nullopt},  // the challenge
        {true, register_request("2", true), std::nullopt},
        {false, register_answer("100 Trying", "2"), std::nullopt},
        {false, register_answer("401 Unauthorized", "2"), "401 Unauthorized"},
        {false, register_answer("401 Unauthorized", "2"), std::nullopt},  // a retransmission
        {true, register_request("3", true), std::nullopt},
        {false, register_answer("403 Forbidden", "3"), "403 Forbidden"},
        {true, register_request("4", true), std::nullopt},
        {false, register_answer("407 Proxy Authentication Required", "4"), "407 Proxy Authentication Required"},
        {true, register_request("5", true), std::nullopt},
        {false, register_answer("200 OK", "5"), std::nullopt},
        {false, register_answer("401 Unauthorized", "5"), std::nullopt},  // already answered
        {true, register_request("6", true), std::nullopt},
        {false, register_answer("503 Service Unavailable", "6"), std::nullopt},
        {true, register_request("7", true), std::nullopt},
        {false, register_answer("401 Unauthorized", "6"), std::nullopt},  // another transaction's
        {true, register_request("11", true), std::nullopt},
        {false,
         register_answer("401 Unauthorized", "11",
                         "WWW-Authenticate: Digest realm=\"pbx.test\", nonce=\"n2\", STALE = \"TRUE\"\r\n"),
         std::nullopt},  // only a new nonce
        {true, register_request("12", true), std::nullopt},
        {false,
         register_answer("401 Unauthorized", "12", "WWW-Authenticate: Digest realm=\"pbx.test\", stale=false\r\n"),
         "401 Unauthorized"},
        {true, register_request("8", true), std::nullopt},
        {true, register_request("9", false), std::nullopt},  // a new attempt without credentials
        {false, register_answer("401 Unauthorized", "8"), std::nullopt},
        {false, register_request("10", true), std::nullopt},  // a REGISTER we receive is nobody's login
        {false, register_answer("401 Unauthorized", "10"), std::nullopt},
    };
    CredentialWatch watch;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        auto got = watch.seen(steps[i].tx, steps[i].message);
        // Stops at the first mismatch, since the later steps would start from a wrong state and
        // the dereferences below need both values.
        ASSERT_EQ(got.has_value(), steps[i].refused.has_value());
        if (got) {
            // The reason is the status line without the SIP version.
            EXPECT_EQ(got->reason, *steps[i].refused);
            // The address is the URI between the brackets with its own parameters; the display
            // name and the tag outside are left out.
            EXPECT_EQ(got->aor, "sip:alice@pbx.test;transport=udp");
        }
    }
    // An INVITE's 401 is no login.
    CredentialWatch other;
    // This request carries credentials, and the 401 below matches its Call-ID and CSeq number, so
    // the method is all that sets the pair apart from a refused login. A fresh watch keeps the
    // steps above from deciding the result.
    EXPECT_FALSE(other.seen(true,
                            "INVITE sip:bob@pbx.test SIP/2.0\r\nCall-ID: c\r\nCSeq: 2 INVITE\r\n"
                            "Authorization: Digest x\r\nTo: <sip:bob@pbx.test>\r\n\r\n"));
    EXPECT_FALSE(other.seen(false,
                            "SIP/2.0 401 Unauthorized\r\nCall-ID: c\r\nCSeq: 2 INVITE\r\n"
                            "To: <sip:bob@pbx.test>\r\n\r\n"));
}

}  // namespace
}  // namespace solvani::sip_engine
