/*
 * Walks UTF-8 text by character rather than by byte, so that a C1 control is found as C2 85 but a
 * byte 85 inside a longer character is not mistaken for one.
 */
#include "text/engine_value.hpp"

#include "text/utf8.hpp"

namespace solvani {

bool has_control_character(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_control_character(utf8_next(text, pos))) return true;
    }
    return false;
}

std::string clean_engine_value(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = utf8_next(text, pos);
        if (is_control_character(c)) continue;
        if (c == U'"' || c == U'<' || c == U'>' || c == U'\\') continue;
        // Copies the source bytes, not the decoded character, so malformed bytes stay unchanged.
        out.append(text.substr(start, pos - start));
    }
    return out;
}

}  // namespace solvani
