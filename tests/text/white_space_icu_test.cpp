#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <string>

#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {
namespace {

// The trim keeps its own table of the set; it must stay ICU's, character
// for character, and trim each of them whole.
TEST(WhiteSpace, TheSetIsIcusForEveryCharacter) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const bool icu = u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
        ASSERT_EQ(is_unicode_white_space(c), icu) << std::hex << static_cast<unsigned>(c);
        std::string text = "x";
        utf8_append(text, c);
        ASSERT_EQ(trim_white_space_end(text), icu ? "x" : text) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(trim_white_space_start(text.substr(1) + "x"), icu ? "x" : text.substr(1) + "x")
            << std::hex << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace solvani
