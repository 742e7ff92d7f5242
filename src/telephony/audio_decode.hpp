#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "telephony/moh_error.hpp"
#include "telephony/resampler.hpp"

namespace solvani {

// At most this much of the source is decoded, so memory stays bounded
// whatever the file's length.
inline constexpr std::uint64_t moh_max_source_secs = 360;

// The default audio track of a file mixed down to one channel.
struct MonoAudio {
    std::vector<float> samples;  // full scale ±1, every value finite
    std::uint32_t rate = 0;      // of the last decoded frame; 0 when none was decoded
};

// Decodes the file through a 64 KiB read buffer, the container probed with
// the file's extension as a hint, and mixes every frame to mono. Keeps at
// most moh_max_source_secs × rate samples and refuses a rate above
// moh_max_source_rate. Packets that fail to decode are skipped; the demuxer
// never opens anything but this file.
[[nodiscard]] std::expected<MonoAudio, MohError> decode_mono_audio(const std::filesystem::path& path);

}  // namespace solvani
