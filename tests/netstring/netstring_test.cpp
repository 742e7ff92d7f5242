/*
 * Checks the netstring reader and writer, where a frame is a decimal length, a colon, the payload
 * and a comma. The reader is fed chunks along with a carry string that the caller keeps between
 * calls: whole frames come back as payloads, and unfinished bytes stay in the carry. On an error
 * the faulty frame stays there too, so a stream cannot recover by feeding more. The tests cover
 * single chunks, split input, the size limit, error texts and round trips.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "netstring/netstring.hpp"

namespace solvani {
namespace {

using Payloads = std::vector<std::string>;

// One row of the table: a row sets either payloads or error, never both.
struct FeedCase {
    const char* name;
    std::string input;
    std::optional<Payloads> payloads;  // nullopt: an error is expected
    std::optional<NetstringError> error;
    // What must remain in the carry: an unfinished tail, a faulty frame, or nothing.
    std::string carry_after;
};

TEST(NetstringFeed, OneChunk) {
    // Payloads{} means success with no whole frame yet, while {} in the same place means an error.
    // In "3:deX" the X is still the third payload byte, so the reader waits for the comma; in
    // "3:abcX" it stands where the comma belongs and fails. Binary rows give their length
    // explicitly because a plain literal would end at the zero byte.
    const std::vector<FeedCase> cases = {
        {"single frame", "3:abc,", Payloads{"abc"}, {}, ""},
        {"empty payload", "0:,", Payloads{""}, {}, ""},
        {"two frames and a partial", "3:abc,3:def,2:g", Payloads{"abc", "def"}, {}, "2:g"},
        {"leading zeros", "007:abcdefg,", Payloads{"abcdefg"}, {}, ""},
        {"payload holds framing bytes", "5:1:a,,,", Payloads{"1:a,,"}, {}, ""},
        {"binary payload", std::string("3:\0\xff:,", 6), Payloads{std::string("\0\xff:", 3)}, {}, ""},
        {"header still arriving", "123", Payloads{}, {}, "123"},
        {"ten digits wait", "1234567890", Payloads{}, {}, "1234567890"},
        {"largest length waits for its payload", "4194304:", Payloads{}, {}, "4194304:"},
        {"eleven bytes without colon", "12345678901", {}, NetstringError::invalid_header(), "12345678901"},
        {"letter in header", "12a", {}, NetstringError::invalid_header(), "12a"},
        {"empty header", ":abc,", {}, NetstringError::invalid_header(), ":abc,"},
        {"sign in header", "+3:abc,", {}, NetstringError::invalid_header(), "+3:abc,"},
        {"blank in header", " 3:abc,", {}, NetstringError::invalid_header(), " 3:abc,"},
        {"ten digits then colon", "0000000003:abc,", {}, NetstringError::invalid_header(), "0000000003:abc,"},
        {"one byte over the limit", "4194305:", {}, NetstringError::too_large(4194305), "4194305:"},
        {"nine-digit length", "999999999:", {}, NetstringError::too_large(999999999), "999999999:"},
        {"wrong terminator", "3:abcX", {}, NetstringError::missing_terminator(), "3:abcX"},
        {"error drops earlier frames of the call", "3:abc,3:defX", {}, NetstringError::missing_terminator(), "3:defX"},
        {"short frame after a good one waits", "3:abc,3:deX", Payloads{"abc"}, {}, "3:deX"},
        {"error after a good frame keeps only the bad one", "0:,x", {}, NetstringError::invalid_header(), "x"},
    };
    // Each row starts with an empty carry, so no row depends on another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string carry;
        auto got = netstring_feed(carry, c.input);
        if (c.payloads) {
            ASSERT_TRUE(got.has_value()) << got.error().text();
            EXPECT_EQ(*got, *c.payloads);
        } else {
            ASSERT_FALSE(got.has_value());
            // The error is dereferenced, so a row without payloads must name one.
            EXPECT_EQ(got.error(), *c.error);
        }
        // Checked after failures as well: in "3:abc,3:defX" the good frame is dropped from both
        // the result and the carry.
        EXPECT_EQ(carry, c.carry_after);
    }
}

TEST(NetstringFeed, ByteAtATimeAndAcrossChunks) {
    std::string carry;
    const std::string wire = "3:abc,";
    // Stops one byte short: five calls feed "3:abc" and give nothing, then the comma completes the
    // frame.
    for (std::size_t i = 0; i + 1 < wire.size(); ++i) {
        auto got = netstring_feed(carry, wire.substr(i, 1));
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->empty()) << "byte " << i;
    }
    auto last = netstring_feed(carry, ",");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, Payloads{"abc"});
    EXPECT_TRUE(carry.empty());

    // A frame split across chunks is completed by the next call, together with what follows.
    ASSERT_EQ(netstring_feed(carry, "5:hel").value(), Payloads{});
    EXPECT_EQ(netstring_feed(carry, "lo,2:ok,1").value(), (Payloads{"hello", "ok"}));
    EXPECT_EQ(carry, "1");

    // Ten digits wait; the colon that follows makes the header invalid.
    std::string ten;
    ASSERT_EQ(netstring_feed(ten, "1234567890").value(), Payloads{});
    EXPECT_EQ(netstring_feed(ten, ":").error(), NetstringError::invalid_header());
    // The carry still holds the faulty frame, so feeding on fails the same way.
    EXPECT_EQ(netstring_feed(ten, "x").error(), NetstringError::invalid_header());
}

// The limit counts payload bytes only; the header and comma of the encoded frame come on top.
TEST(NetstringFeed, LargestFrameAcceptedWhole) {
    const std::string payload(MAX_DECODED_FRAME, 'x');
    std::string carry;
    auto got = netstring_feed(carry, netstring_encode(payload));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front(), payload);
    EXPECT_TRUE(carry.empty());
}

// The digits alone wait, because the length is not settled until the colon. The colon then brings
// the refusal without a single payload byte, so an oversized frame is never gathered in the carry.
TEST(NetstringFeed, TooLargeRefusedBeforePayloadArrives) {
    std::string carry;
    ASSERT_EQ(netstring_feed(carry, "4194305").value(), Payloads{});
    auto got = netstring_feed(carry, ":");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().announced, 4194305u);
}

// Pins the exact wording, including the announced length inside the size error.
TEST(NetstringError, Texts) {
    EXPECT_EQ(NetstringError::invalid_header().text(), "intestazione netstring non valida");
    EXPECT_EQ(NetstringError::too_large(4194305).text(), "frame netstring troppo grande (4194305 byte)");
    EXPECT_EQ(NetstringError::missing_terminator().text(), "terminatore ',' mancante");
}

TEST(NetstringEncode, FramesAndRoundTrips) {
    EXPECT_EQ(netstring_encode("abc"), "3:abc,");
    EXPECT_EQ(netstring_encode(""), "0:,");
    EXPECT_EQ(netstring_encode(std::string(12, 'z')), "12:zzzzzzzzzzzz,");
    std::string carry;
    // Five bytes including a zero, a comma and a colon: only the length may decide where the
    // payload ends. The empty frame after it shows that reading resumes at the right byte.
    const std::string binary("a\0,:b", 5);
    EXPECT_EQ(netstring_feed(carry, netstring_encode(binary) + netstring_encode("")).value(), (Payloads{binary, ""}));
}

}  // namespace
}  // namespace solvani
