/*
 * Fills the buffer with one BCryptGenRandom call.
 */
#include "platform/random.hpp"

#include <windows.h>
#include <bcrypt.h>

namespace solvani {

std::expected<void, std::error_code> fill_random(std::span<std::uint8_t> out) {
    // The null algorithm handle is valid only together with the flag that selects the system's
    // preferred generator.
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) return std::unexpected(std::error_code(static_cast<int>(status), std::system_category()));
    return {};
}

}  // namespace solvani
