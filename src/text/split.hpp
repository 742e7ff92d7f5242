#pragma once

#include <string_view>
#include <vector>

namespace solvani {

// The pieces between each `separator`: "a;;b" gives "a", "", "b"; "" gives
// one empty piece.
[[nodiscard]] std::vector<std::string_view> split_all(std::string_view text, char separator);

// The lines of a text, each without its line break (LF or CRLF); a final
// line break ends the last line rather than starting an empty one, and ""
// has no lines.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace solvani
