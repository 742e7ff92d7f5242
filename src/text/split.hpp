#pragma once

#include <string_view>
#include <vector>

namespace solvani {

// The pieces between each `separator`: "a;;b" gives "a", "", "b"; "" gives
// one empty piece.
[[nodiscard]] std::vector<std::string_view> split_all(std::string_view text, char separator);

}  // namespace solvani
