/*
 * Runs decode_text over one table of byte strings and compares the text that comes back: a leading
 * mark settles the encoding and is removed, unmarked bytes stay UTF-8 when they are valid as such,
 * and the rest is read as Windows-1252, where \xE9 becomes é.
 */
#include <gtest/gtest.h>

#include <string>

#include "contacts/decode_text.hpp"

namespace solvani {
namespace {

using namespace std::string_literals;

TEST(DecodeText, ChoosesTheEncodingFromTheMarkAndTheBytes) {
    struct Case {
        const char* what;
        // A std::string, so that the rows written with the s suffix keep their zero bytes; built
        // from a plain literal, the string would end at the first one.
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"UTF-8", "Zoë;Brontë", "Zoë;Brontë"},
        {"UTF-8 with its mark", "\xEF\xBB\xBFZoë", "Zoë"},
        {"a valid second mark stays a character", "\xEF\xBB\xBF\xEF\xBB\xBFZo", "\uFEFFZo"},
        {"Windows-1252", "Perch\xE8 \x80", "Perchè €"},
        {"UTF-16 little-endian with its mark", "\xFF\xFE" "B\0\xE8\0\r\0\n\0"s, "Bè\r\n"},
        {"UTF-16 big-endian with its mark", "\xFE\xFF" "\0B\0\xE8"s, "Bè"},
        {"UTF-16 without a mark that is valid UTF-8", "B\0C\0"s, "B\0C\0"s},
        {"UTF-16 without a mark is not recognised", "\xE8\0"s, "è\0"s},
        // A marked UTF-8 file with one bad byte keeps every other accent.
        {"marked UTF-8 with a stray byte", "\xEF\xBB\xBFZoë;caf\xE9;Brontë", "Zoë;caf\uFFFD;Brontë"},
        {"a second mark before a stray byte is dropped", "\xEF\xBB\xBF\xEF\xBB\xBFë\xE9", "ë\uFFFD"},
        {"unmarked UTF-8 with a stray byte is Windows-1252", "Zo\xC3\xAB \xE9", "ZoÃ« é"},
        {"the mark alone", "\xEF\xBB\xBF", ""},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << c.what;
}

}  // namespace
}  // namespace solvani
