#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace solvani {

// Appends two lower-case hexadecimal digits per byte.
void hex_lower(std::span<const std::uint8_t> bytes, std::string& out);

// The value of a hexadecimal digit (either case), or -1 for any other character.
[[nodiscard]] int hex_digit_value(char c);

}  // namespace solvani
