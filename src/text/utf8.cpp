/*
 * Decodes and encodes UTF-8 one character at a time. utf8_next is the base: validation, counting
 * and cutting all step through the text with it, so they agree on where characters begin and on
 * malformed bytes counting one each.
 */
#include "text/utf8.hpp"

namespace solvani {

// Needs pos < text.size(), since the first byte is read unchecked. It advances pos by at least
// one, which lets the callers' loops end.
char32_t utf8_next(std::string_view text, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    // Gives the six payload bits of a following byte, or -1 if it is no continuation byte or lies
    // past the end.
    auto cont = [&](std::size_t i) -> int {
        if (pos + i >= text.size()) return -1;
        const auto b = static_cast<unsigned char>(text[pos + i]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // min is the smallest code point that needs this length, used below to catch overlong forms:
    // C0 80 decodes to 0, less than 0x80.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    if (len == 0) {
        ++pos;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const int c = cont(i);
        if (c < 0) {
            // Only the lead byte is skipped; the bytes after it are tried again as possible
            // starts.
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | static_cast<char32_t>(c);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

// Picks the length from the size of c alone: U+20AC becomes E2 82 AC. Surrogates are not filtered,
// so decode_utf16_lossy replaces unpaired halves before calling.
void utf8_append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t before = pos;
        const char32_t c = utf8_next(text, pos);
        // A genuine U+FFFD in the text decodes to the same value as an error, but it takes three
        // bytes where an error takes one.
        if (c == 0xFFFD && !(pos - before == 3 && text.substr(before, 3) == "\xEF\xBF\xBD")) return false;
    }
    return true;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) (void)utf8_next(text, pos);
    return n;
}

std::string take_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    // Stops at whichever comes first, n characters or the end, so a large n returns the whole text
    // and no character is cut in half.
    for (std::size_t taken = 0; taken < n && pos < text.size(); ++taken) (void)utf8_next(text, pos);
    return std::string(text.substr(0, pos));
}

}  // namespace solvani
