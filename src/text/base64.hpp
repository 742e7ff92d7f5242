#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace solvani {

// Standard Base64 (alphabet with '+' and '/'), padded with '=' to a multiple
// of four characters, on one line.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Decodes only the canonical form that base64_encode writes: length a
// multiple of four, '=' exactly where the length calls for it, no other
// characters (no white space), the spare low bits of the last character zero.
// Anything else is nullopt.
[[nodiscard]] std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace solvani
