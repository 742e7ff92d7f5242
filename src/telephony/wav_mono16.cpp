/*
 * Builds a whole WAV file in memory: one string is allocated at its final size, the header fields
 * go to fixed offsets, and the converted samples follow from byte 44.
 */
#include "telephony/wav_mono16.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace solvani {

namespace {

// Shifts fix the little-endian order that RIFF wants, whatever the byte order of the host.
void put_u16(char* at, std::uint16_t v) {
    at[0] = static_cast<char>(v & 0xff);
    at[1] = static_cast<char>(v >> 8);
}

void put_u32(char* at, std::uint32_t v) {
    put_u16(at, static_cast<std::uint16_t>(v & 0xffff));
    put_u16(at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Header sizes of a file too large for RIFF saturate rather than wrap.
std::uint32_t saturated_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::int16_t pcm16_sample(float x) {
    // Must come before the clamp, which lets NaN through; converting NaN to an integer is
    // undefined.
    if (std::isnan(x)) return 0;
    const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
    // Half away from zero; exact in doubles for every value of this size.
    const double rounded = static_cast<double>(scaled) + (scaled < 0.0f ? -0.5 : 0.5);
    // The cast to int cuts toward zero, which completes the rounding: -1.0 becomes -32767.5 and
    // then -32767.
    return static_cast<std::int16_t>(std::clamp(static_cast<int>(rounded), -32768, 32767));
}

std::string write_wav_mono16(std::span<const float> samples, std::uint32_t sample_rate) {
    const std::uint64_t data_bytes = 2 * static_cast<std::uint64_t>(samples.size());
    std::string out(44 + static_cast<std::size_t>(data_bytes), '\0');
    char* p = out.data();
    std::memcpy(p, "RIFF", 4);
    // Counts what follows this field: the other 36 header bytes and the data, so 10 samples give
    // 56.
    put_u32(p + 4, saturated_u32(data_bytes + 36));
    std::memcpy(p + 8, "WAVEfmt ", 8);
    put_u32(p + 16, 16);
    put_u16(p + 20, 1);  // PCM
    put_u16(p + 22, 1);  // one channel
    put_u32(p + 24, sample_rate);
    // Bytes per second, two for each sample: a rate of 8000 gives 16000.
    put_u32(p + 28, saturated_u32(2 * static_cast<std::uint64_t>(sample_rate)));
    put_u16(p + 32, 2);
    put_u16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put_u32(p + 40, saturated_u32(data_bytes));
    p += 44;
    for (float x : samples) {
        put_u16(p, static_cast<std::uint16_t>(pcm16_sample(x)));
        p += 2;
    }
    return out;
}

}  // namespace solvani
