// Fuzzes the walk over the chunks of a hold-music WAV file (a restored
// backup carries it from outside): the data length it finds never reaches
// past the bytes that are there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/moh_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto length = solvani::wav_data_length(input)) {
        if (*length > size) std::abort();
    }
    return 0;
}
