#include "text/white_space.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "text/utf8.hpp"

namespace solvani {
namespace {

// The character starting at `pos`, or a negative value for an invalid byte.
UChar32 char_at(std::string_view text, std::size_t& pos) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    // Texts beyond ICU's 32-bit offsets are walked in windows; a character
    // never spans more than four bytes.
    const std::size_t window = std::min<std::size_t>(text.size() - pos, 4);
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s + pos, i, static_cast<int32_t>(window), c);
    pos += static_cast<std::size_t>(i);
    return c;
}

bool is_white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

bool is_unicode_white_space(char32_t c) { return c <= 0x10FFFF && is_white(static_cast<UChar32>(c)); }

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_white(char_at(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last character (at most three
        // continuation bytes), then check that it decodes to exactly the tail.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t next = start;
        const UChar32 c = char_at(text, next);
        if (next != end || !is_white(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

std::string strip_whitespace(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (!is_unicode_white_space(utf8_next(text, pos))) out.append(text.substr(start, pos - start));
    }
    return out;
}

}  // namespace solvani
