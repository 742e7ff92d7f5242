/*
 * Checks the small text helpers for UTF-8 cutting, hex, white space and engine values, and the
 * clock helper for Unix seconds. The tests share no state, and the larger ones loop over constexpr
 * tables of input and expected output. Most cases sit at an edge: multi-byte characters, an
 * invalid byte, or code points that look like white space but are outside the set.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "text/hex.hpp"
#include "text/unix_time.hpp"
#include "text/engine_value.hpp"

namespace solvani {
namespace {

TEST(Hex, HexLowerAppendsTwoDigitsPerByte) {
    // The text already in `out` shows that hex_lower appends and does not overwrite; 0x00 and 0x0F
    // show that leading zeros are kept.
    std::string out = "id:";
    const std::array<std::uint8_t, 4> bytes{0x00, 0xAB, 0x0F, 0xF0};
    hex_lower(bytes, out);
    EXPECT_EQ(out, "id:00ab0ff0");
}

TEST(Utf8, TakeCharsCountsCharactersNotBytes) {
    struct Case {
        std::string_view text;
        std::size_t n;
        std::string_view taken;
    };
    static constexpr Case cases[] = {
        {"\u00e8ab", 2, "\u00e8a"},          // first character of two bytes: three bytes kept
        {"\u00e8", 2, "\u00e8"},             // shorter than n: copied whole
        {"abc", 0, ""},
        {"\U0001F511\u20acx", 2, "\U0001F511\u20ac"},
        {"", 5, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(take_chars(c.text, c.n), c.taken) << c.text << " / " << c.n;
}

TEST(EngineValue, CleanEngineValueDropsControlsAndMarkup) {
    EXPECT_EQ(clean_engine_value("Centralino\t \"Nord\" <sede>"), "Centralino Nord sede");
    // C0, DEL and C1 go, the four markup characters go, everything else stays.
    EXPECT_EQ(clean_engine_value("a\x01\x1f\x7f\u0085\u009f\\b\u00a0\u00e9/'"), "ab\u00a0\u00e9/'");
}

TEST(WhiteSpace, StripWhitespaceDropsTheWhiteSpaceSetEverywhere) {
    EXPECT_EQ(strip_whitespace(" AB CD\u00a0EF\t"), "ABCDEF");
    EXPECT_EQ(strip_whitespace("1\u00852\u16803\u20004\u200a5\u20286\u20297\u202f8\u205f9\u30000\v\f\r\n"),
              "1234567890");
    // Zero-width space, byte-order mark and Mongolian vowel separator are no white space.
    EXPECT_EQ(strip_whitespace("a\u200bb\ufeffc\u180ed"), "a\u200bb\ufeffc\u180ed");
}

TEST(WhiteSpace, TrimmingTakesTheWholeSetAtBothEndsOnly) {
    struct Case {
        std::string_view text, both, end;
    };
    static constexpr Case cases[] = {
        {"  Anna Rossi\t", "Anna Rossi", "  Anna Rossi"},
        {"\u3000\u00a0 x \u2028", "x", "\u3000\u00a0 x"},
        {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is no white space
        {" \xff ", "\xff", " \xff"},                            // an invalid byte is kept
        {" \u0085\r\n", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.both) << c.text;
        EXPECT_EQ(trim_white_space_end(c.text), c.end) << c.text;
    }
}

TEST(UnixTime, UnixNowSecsFollowsTheSystemClock) {
    using namespace std::chrono;
    // Reading the clock on both sides keeps the test valid when a second ticks over between the
    // calls, where comparing for equality would sometimes fail.
    const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const auto now = unix_now_secs();
    const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(now, static_cast<std::uint64_t>(before));
    EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

}  // namespace
}  // namespace solvani
