#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "telephony/audio_decode.hpp"
#include "telephony/moh_error.hpp"

namespace solvani {

// Hold music ready for the engine.
struct ConvertedMoh {
    std::string wav;  // 16-bit mono PCM WAV at 16 kHz, 44-byte header
    float secs = 0.0f;
    bool truncated = false;  // more than the 300 s kept remained after the silence was cut
};

inline constexpr std::size_t moh_max_samples = 4'800'000;  // 300 s at 16 kHz
// At most this much of the source is decoded, so memory stays bounded
// whatever the file's length.
inline constexpr std::uint64_t moh_max_source_secs = 360;
// No conversion takes longer than the music it keeps: a real file takes a
// few seconds, and the exit and the read bound already end a hostile one;
// this is the last stop, and leaves room for a slow machine.
inline constexpr std::chrono::seconds moh_convert_time_limit{300};

// The limits of one conversion starting now: `stop` (the program's exit),
// the time limit, the decoder's bound on the bytes read.
[[nodiscard]] DecodeLimits moh_convert_limits(std::stop_token stop = {});

// Turns any supported audio file into hold music: decoded, mixed to mono,
// resampled to 16 kHz as it is decoded, silence cut at both ends, limited to
// 300 s, brought to a fixed loudness under a peak ceiling, faded in and out.
// Holds the 16 kHz result, never the whole decoded source. Takes up to a few
// seconds for a long file; runs on the caller's thread (and on helper threads
// it joins before returning).
[[nodiscard]] std::expected<ConvertedMoh, MohError> convert_moh(const std::filesystem::path& path,
                                                                const DecodeLimits& limits = moh_convert_limits());

// The steps after resampling, on 16 kHz samples: trim, limit, level, fades, WAV.
[[nodiscard]] std::expected<ConvertedMoh, MohError> finish_moh(std::vector<float> samples);

}  // namespace solvani
