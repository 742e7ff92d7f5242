#include "text/white_space.hpp"

#include <array>

#include "text/utf8.hpp"

namespace solvani {
namespace {

// The White_Space characters as UTF-8. The property is small and closed, so
// it needs no Unicode library (tests compare it with ICU's).
constexpr std::array<std::string_view, 25> white_space_utf8{
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

// Every form is an ASCII space or control, or starts with a byte from 0xC2
// up and ends with a continuation byte: an ASCII byte that is neither ends
// the search at once, as it does for most texts.
bool is_ascii_non_space(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && !(b >= 0x09 && b <= 0x0D) && b != 0x20;
}

// The length of the White_Space character that `text` starts with, or 0.
// A character's UTF-8 form is unique, so an invalid byte never matches.
std::size_t white_space_at_start(std::string_view text) {
    if (text.empty() || is_ascii_non_space(text.front())) return 0;
    for (std::string_view w : white_space_utf8) {
        if (text.starts_with(w)) return w.size();
    }
    return 0;
}

// Likewise at the end: every form starts with a byte that no other
// character's encoding has in its middle, so a match is a whole character.
std::size_t white_space_at_end(std::string_view text) {
    if (text.empty() || is_ascii_non_space(text.back())) return 0;
    for (std::string_view w : white_space_utf8) {
        if (text.ends_with(w)) return w.size();
    }
    return 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
    while (const std::size_t n = white_space_at_start(text)) text.remove_prefix(n);
    return text;
}

std::string_view trim_white_space_end(std::string_view text) {
    while (const std::size_t n = white_space_at_end(text)) text.remove_suffix(n);
    return text;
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
