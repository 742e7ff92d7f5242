// Fuzzes the walks over the chunks of a hold-music WAV file (a restored
// backup and the preview both read them from outside): the data length found
// never reaches past the bytes that are there, and a preview holds at most
// the samples present.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/moh_state.hpp"
#include "telephony/moh_preview.hpp"
#include "text/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto length = solvani::wav_data_length(input)) {
        if (*length > size) std::abort();
    }
    // The last byte picks how many seconds the preview may keep.
    const std::uint32_t seconds = size > 0 ? data[size - 1] : 0;
    if (auto url = solvani::moh_preview_wav_bytes(input, seconds)) {
        constexpr std::string_view prefix = "data:audio/wav;base64,";
        if (!url->starts_with(prefix)) std::abort();
        auto wav = solvani::base64_decode_strict(std::string_view(*url).substr(prefix.size()));
        if (!wav || wav->size() < 44 || wav->size() - 44 > size) std::abort();
    }
    return 0;
}
