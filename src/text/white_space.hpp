#pragma once

// The Unicode White_Space set, and the one way texts are trimmed of it.

#include <string>
#include <string_view>

namespace solvani {

// Blank, TAB, line ends, NBSP, the U+2000 spaces, ideographic space ...;
// zero-width space and the byte-order mark are no white space.
[[nodiscard]] bool is_unicode_white_space(char32_t c);

// Without White_Space characters at either end, at the start only, at the
// end only. The text is read as UTF-8; an invalid byte is never white space
// and is kept.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
[[nodiscard]] std::string_view trim_white_space_start(std::string_view text);
[[nodiscard]] std::string_view trim_white_space_end(std::string_view text);

// True when the text holds nothing but White_Space characters (or nothing).
[[nodiscard]] inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Drops every White_Space character, wherever it stands.
[[nodiscard]] std::string strip_whitespace(std::string_view text);

}  // namespace solvani
