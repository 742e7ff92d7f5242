#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>

namespace solvani {

// Fills the buffer from the operating system's random source.
[[nodiscard]] std::expected<void, std::error_code> fill_random(std::span<std::uint8_t> out);

// n random bytes as 2n lower-case hexadecimal digits.
[[nodiscard]] std::expected<std::string, std::error_code> random_hex(std::size_t bytes);

}  // namespace solvani
