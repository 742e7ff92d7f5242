#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "text/text_decoding.hpp"
#include "text/white_space.hpp"

namespace solvani {
namespace {

// Unicode's White_Space, the 25 code points, and nothing else.
TEST(WhiteSpace, TheSetIsTheTwentyFiveCodePoints) {
    static constexpr char32_t set[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                       0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                       0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const bool listed = std::find(std::begin(set), std::end(set), c) != std::end(set);
        ASSERT_EQ(is_unicode_white_space(c), listed) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(WhiteSpace, TrimsTheWhiteSpaceSetAtBothEndsOnly) {
    struct Case {
        std::string_view text, trimmed;
    };
    static constexpr Case cases[] = {
        {" \t\r\n Anna Rossi \v\f", "Anna Rossi"},
        {"\u00a0\u2003\u3000\u2028x\u0085\u202f\u205f", "x"},
        {"\u200bx\ufeff", "\u200bx\ufeff"},  // zero-width space and the mark are no white space
        {" a \u00a0 b ", "a \u00a0 b"},
        {"\xFF x \xFE", "\xFF x \xFE"},       // stray bytes are kept
        {"\x85 x", "\x85 x"},                 // a lone continuation byte is no NEL
        {" \u3000 ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    EXPECT_EQ(trim_white_space_start("  a  "), "a  ");
    EXPECT_EQ(trim_white_space_end("  a  "), "  a");
}

std::string replacements(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\uFFFD";
    return out;
}

TEST(TextDecoding, Utf8GivesOneReplacementPerMalformedSequence) {
    struct Case {
        std::string_view bytes;
        std::string text;
    };
    const Case cases[] = {
        {"caf\xC3\xA9 \xF0\x9F\x93\x9E", "café 📞"},
        {"a\xE2\x82z", "a\uFFFDz"},                          // truncated three-byte form: one
        {"\xF0\x9F\x93", replacements(1)},                    // cut off at the end: one
        {"\xC0\x80", replacements(2)},                        // overlong NUL
        {"\xE0\x80\xAF", replacements(3)},                    // overlong slash
        {"\xED\xA0\x80", replacements(3)},                    // a surrogate half
        {"\xF4\x90\x80\x80", replacements(4)},                // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", replacements(5)},
        {"\x80\xBF", replacements(2)},                        // stray continuation bytes
        {"\xEF\xBF\xBD\xEF\xBF\xBE", "\uFFFD\uFFFE"},         // noncharacters are well-formed
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(TextDecoding, Utf16PairsSurrogatesAndReplacesHalves) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        ByteOrder order;
        std::string text;
    };
    const Case cases[] = {
        {"A\0\xE8\0="s, ByteOrder::LittleEndian, "Aè\uFFFD"},             // odd last byte
        {"\0A\0\xE8"s, ByteOrder::BigEndian, "Aè"},
        {"\x3D\xD8\x1E\xDE"s, ByteOrder::LittleEndian, "\U0001F61E"},   // a pair
        {"\x3D\xD8"s "A\0"s, ByteOrder::LittleEndian, "\uFFFDA"},        // high half, then no low half
        {"\x1E\xDE"s "A\0"s, ByteOrder::LittleEndian, "\uFFFDA"},        // a low half alone
        {"\x3D\xD8"s, ByteOrder::LittleEndian, "\uFFFD"},                // high half at the end
        {""s, ByteOrder::LittleEndian, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf16_lossy(c.bytes, c.order), c.text) << testing::PrintToString(c.bytes);
    }
}

TEST(TextDecoding, Windows1252KeepsTheUndefinedBytesAsControls) {
    EXPECT_EQ(decode_windows1252("Perch\xE8 \x80 \x85 \x9F \x8A"), "Perchè € … Ÿ Š");
    EXPECT_EQ(decode_windows1252("\x81\x8D\x8F\x90\x9D"), "\u0081\u008D\u008F\u0090\u009D");
    EXPECT_EQ(decode_windows1252(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace solvani
