#include "text/engine_value.hpp"

#include "text/utf8.hpp"

namespace solvani {

std::string clean_engine_value(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = utf8_next(text, pos);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        if (c == U'"' || c == U'<' || c == U'>' || c == U'\\') continue;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

}  // namespace solvani
