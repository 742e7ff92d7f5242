#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace solvani {

// The SHA-256 digest of `bytes`. Only the page embedder needs it, at build time.
[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::string_view bytes);

}  // namespace solvani
