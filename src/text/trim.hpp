#pragma once

#include <string_view>

namespace solvani {

// The text without the Unicode White_Space characters at both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace solvani
