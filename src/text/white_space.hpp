#pragma once

// The Unicode White_Space set, and the one way texts are trimmed of it.

#include <string>
#include <string_view>

namespace solvani {

[[nodiscard]] bool is_unicode_white_space(char32_t c);

// Without White_Space characters at either end (the text is read as UTF-8;
// an invalid byte is never white space).
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
// Without White_Space characters at its end only.
[[nodiscard]] std::string_view trim_white_space_end(std::string_view text);

// Drops every White_Space character, wherever it stands.
[[nodiscard]] std::string strip_whitespace(std::string_view text);

}  // namespace solvani
