#include "telephony/wav_mono16.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace solvani {

namespace {

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Header sizes of a file too large for RIFF saturate rather than wrap.
std::uint32_t saturated_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::int16_t pcm16_sample(float x) {
    if (std::isnan(x)) return 0;
    const float limited = std::clamp(x, -1.0f, 1.0f);
    const float scaled = std::round(limited * 32767.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::string write_wav_mono16(std::span<const float> samples, std::uint32_t sample_rate) {
    const std::uint64_t data_bytes = 2 * static_cast<std::uint64_t>(samples.size());
    std::string out;
    out.reserve(44 + static_cast<std::size_t>(data_bytes));
    out += "RIFF";
    put_u32(out, saturated_u32(data_bytes + 36));
    out += "WAVE";
    out += "fmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // one channel
    put_u32(out, sample_rate);
    put_u32(out, saturated_u32(2 * static_cast<std::uint64_t>(sample_rate)));
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, saturated_u32(data_bytes));
    for (float x : samples) put_u16(out, static_cast<std::uint16_t>(pcm16_sample(x)));
    return out;
}

}  // namespace solvani
