#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <stop_token>

#include "telephony/moh_error.hpp"
#include "telephony/resampler.hpp"

namespace solvani {

// What ends a decoding that would otherwise go on: the caller's stop (the
// program's exit), a deadline, and a bound on the bytes read from the file,
// past which the file is taken as ended. A hostile file (gigabytes of zeros
// behind an audio file's name) is given up on within these.
struct DecodeLimits {
    std::stop_token stop;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // More than six minutes of 192 kHz 24-bit stereo.
    std::uint64_t max_bytes = std::uint64_t{512} << 20;
};

// Receives the decoded audio as it comes.
class MonoSink {
public:
    virtual ~MonoSink() = default;
    // One decoded frame mixed down to one channel: full scale ±1, every
    // value finite, at `rate` (never 0). False: nothing more is wanted.
    virtual bool frame(std::span<const float> mono, std::uint32_t rate) = 0;
};

// Decodes the default audio track of the file through a 64 KiB read buffer,
// the container probed with the file's extension as a hint, and hands every
// frame's mono mix to `sink` until the stream ends or the sink wants no
// more. Refuses a rate above moh_max_source_rate. Packets that fail to decode
// are skipped; the demuxer never opens anything but this file. Only a
// regular file is opened.
[[nodiscard]] std::expected<void, MohError> decode_mono_audio(const std::filesystem::path& path, MonoSink& sink,
                                                              const DecodeLimits& limits = {});

}  // namespace solvani
