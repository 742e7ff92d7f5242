#pragma once

// The samples of a hold-music file: 16-bit PCM WAV, mono or stereo.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace solvani::sip_engine {

// Mono samples at `rate` Hz (stereo is mixed down, another rate is
// interpolated); nothing when the bytes are not 16-bit PCM WAV with audio.
[[nodiscard]] std::optional<std::vector<std::int16_t>> wav_samples(std::string_view bytes, std::uint32_t rate);

}  // namespace solvani::sip_engine
