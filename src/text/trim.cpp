/*
 * Finds the trimmed range in one forward pass over the characters and returns it as a view into
 * the caller's text.
 */
#include "text/trim.hpp"

#include "text/text_helpers.hpp"

namespace solvani {

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        if (!is_unicode_white_space(utf8_next(text, pos))) {
            if (begin == text.size()) begin = at;
            // Moves past each character that is kept, so inner white space stays. With none kept,
            // end remains 0 and the result is empty.
            end = pos;
        }
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace solvani
