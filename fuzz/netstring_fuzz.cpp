// Fuzzes the netstring decoder: the first byte picks how the input is cut into
// chunks, so that reassembly across reads is exercised as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "netstring/netstring.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = static_cast<std::size_t>(data[0]) + 1;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string whole_carry;
    auto whole = solvani::netstring_feed(whole_carry, input);

    std::string carry;
    std::vector<std::string> pieces;
    bool failed = false;
    for (std::size_t at = 0; at < input.size() && !failed; at += step) {
        auto got = solvani::netstring_feed(carry, input.substr(at, step));
        if (!got) {
            failed = true;
            if (whole) std::abort();
            if (got.error() != whole.error()) std::abort();
            break;
        }
        if (carry.size() > solvani::MAX_DECODED_FRAME + 11 + step) std::abort();
        for (auto& p : *got) pieces.push_back(std::move(p));
    }
    if (!failed) {
        // Chunking must not change what is decoded or what is left over.
        if (!whole || *whole != pieces || carry != whole_carry) std::abort();
        // Every payload survives its own encoding (headers may differ: leading zeros).
        std::string again;
        for (const auto& p : pieces) again += solvani::netstring_encode(p);
        std::string round_carry;
        auto round = solvani::netstring_feed(round_carry, again);
        if (!round || *round != pieces || !round_carry.empty()) std::abort();
    }
    return 0;
}
