#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace solvani {

// One working sample as a 16-bit value: limited to [-1, 1] first (so no
// conversion to an integer ever sees an out-of-range or non-finite value),
// scaled by 32767, rounded half away from zero. NaN becomes 0.
[[nodiscard]] std::int16_t pcm16_sample(float x);

// A complete 16-bit mono PCM WAV file: the 44-byte header, then the samples.
[[nodiscard]] std::string write_wav_mono16(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace solvani
