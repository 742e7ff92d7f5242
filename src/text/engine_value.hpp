#pragma once

#include <string>
#include <string_view>

namespace solvani {

// C0 and C1 controls (U+0000-U+001F, U+007F-U+009F).
[[nodiscard]] constexpr bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
// Whether UTF-8 text holds one.
[[nodiscard]] bool has_control_character(std::string_view text);

// Drops C0 and C1 controls and the characters " < > \ (values inside the
// engine's account lines).
[[nodiscard]] std::string clean_engine_value(std::string_view text);

}  // namespace solvani
