#pragma once

// Walking and building UTF-8 text one character (Unicode scalar value) at a time.

#include <cstddef>
#include <string>
#include <string_view>

namespace solvani {

// Decodes the character at `pos` of valid UTF-8 text and advances `pos`.
// Invalid bytes decode as U+FFFD one byte at a time.
[[nodiscard]] char32_t utf8_next(std::string_view text, std::size_t& pos);
void utf8_append(std::string& out, char32_t c);
[[nodiscard]] bool is_valid_utf8(std::string_view text);
// Number of characters (scalar values) in the text.
[[nodiscard]] std::size_t utf8_length(std::string_view text);
// The first n characters (not bytes).
[[nodiscard]] std::string take_chars(std::string_view text, std::size_t n);

}  // namespace solvani
