/*
 * Converts bytes to lower-case hexadecimal text and single digits of either case back to values.
 */
#include "text/hex.hpp"

namespace solvani {

void hex_lower(std::span<const std::uint8_t> bytes, std::string& out) {
    static constexpr char digits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (auto b : bytes) {
        // High half first: 0xA7 appends "a7". What `out` already holds is kept.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace solvani
