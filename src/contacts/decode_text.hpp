#pragma once

// The text of an imported contacts file, whatever encoding the exporting
// program chose: UTF-8 (with or without its mark), UTF-16 with its mark, or
// else Windows-1252.

#include <string>
#include <string_view>

namespace solvani {

// Never fails; undecodable bytes become U+FFFD. The result is valid UTF-8.
[[nodiscard]] std::string decode_text(std::string_view bytes);

}  // namespace solvani
