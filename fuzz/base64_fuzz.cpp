// Fuzzes the strict Base64 decoder: whatever it accepts is exactly the
// encoder's own form, and every byte string survives the round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto decoded = solvani::base64_decode_strict(input)) {
        if (solvani::base64_encode(*decoded) != input) std::abort();
    }
    auto again = solvani::base64_decode_strict(solvani::base64_encode(input));
    if (!again || *again != input) std::abort();
    return 0;
}
