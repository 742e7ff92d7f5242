#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace solvani {

// Appends two lower-case hexadecimal digits per byte.
void hex_lower(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace solvani
