#pragma once

#include <string_view>

namespace solvani {

// The text without the Unicode White_Space characters at both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// True when the text holds nothing but White_Space characters (or nothing).
[[nodiscard]] inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace solvani
