#include "text/white_space.hpp"

#include "text/utf8.hpp"

namespace solvani {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        if (!is_unicode_white_space(utf8_next(text, pos))) {
            if (begin == text.size()) begin = at;
            end = pos;
        }
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::string_view trim_white_space_end(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (!is_unicode_white_space(utf8_next(text, pos))) end = pos;
    }
    return text.substr(0, end);
}

std::string strip_whitespace(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = utf8_next(text, pos);
        if (!is_unicode_white_space(c)) out.append(text.substr(start, pos - start));
    }
    return out;
}

}  // namespace solvani
