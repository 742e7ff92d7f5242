/*
 * Turns bytes from fill_random into hexadecimal text, so 16 bytes give 32 digits; a failed draw
 * returns its error.
 */
#include "platform/random.hpp"

#include <vector>

#include "text/hex.hpp"

namespace solvani {

std::expected<std::string, std::error_code> random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> buf(bytes);
    if (auto r = fill_random(buf); !r) return std::unexpected(r.error());
    std::string out;
    hex_lower(buf, out);
    return out;
}

}  // namespace solvani
