#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace solvani {

// Whole seconds since 1970-01-01 UTC; 0 while the clock stands before then.
[[nodiscard]] std::uint64_t unix_now_secs();

// Appends two lower-case hexadecimal digits per byte.
void hex_lower(std::span<const std::uint8_t> bytes, std::string& out);

// The first n characters (Unicode scalar values, not bytes).
[[nodiscard]] std::string take_chars(std::string_view text, std::size_t n);

// Drops C0 and C1 controls and the characters " < > \ (engine account lines).
[[nodiscard]] std::string clean_engine_value(std::string_view text);

// Drops every Unicode White_Space character, wherever it stands.
[[nodiscard]] std::string strip_whitespace(std::string_view text);

[[nodiscard]] bool is_unicode_white_space(char32_t c);

// Decodes the character at `pos` of valid UTF-8 text and advances `pos`.
// Invalid bytes decode as U+FFFD one byte at a time.
[[nodiscard]] char32_t utf8_next(std::string_view text, std::size_t& pos);
void utf8_append(std::string& out, char32_t c);
[[nodiscard]] bool is_valid_utf8(std::string_view text);
// Number of characters (scalar values) in the text.
[[nodiscard]] std::size_t utf8_length(std::string_view text);

}  // namespace solvani
