#pragma once

// The one trim of the program: Unicode White_Space at both ends.

#include <string_view>

namespace solvani {

// Without leading and trailing White_Space characters (blank, TAB, line
// ends, NBSP, the U+2000 spaces, ideographic space ...). Zero-width space and
// the byte-order mark are no white space. Invalid UTF-8 bytes are kept.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
[[nodiscard]] std::string_view trim_white_space_start(std::string_view text);
[[nodiscard]] std::string_view trim_white_space_end(std::string_view text);

}  // namespace solvani
