#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "telephony/moh_error.hpp"

namespace solvani {

// Hold music ready for the engine.
struct ConvertedMoh {
    std::string wav;  // 16-bit mono PCM WAV at 16 kHz, 44-byte header
    float secs = 0.0f;
    bool truncated = false;  // more than the 300 s kept remained after the silence was cut
};

inline constexpr std::size_t moh_max_samples = 4'800'000;  // 300 s at 16 kHz

// Turns any supported audio file into hold music: decoded, mixed to mono,
// resampled to 16 kHz, silence cut at both ends, limited to 300 s, brought
// to a fixed loudness under a peak ceiling, faded in and out. Takes up to a
// few seconds for a long file; runs on the caller's thread (and on helper
// threads it joins before returning).
[[nodiscard]] std::expected<ConvertedMoh, MohError> convert_moh(const std::filesystem::path& path);

// The steps after resampling, on 16 kHz samples: trim, limit, level, fades, WAV.
[[nodiscard]] std::expected<ConvertedMoh, MohError> finish_moh(std::vector<float> samples);

}  // namespace solvani
