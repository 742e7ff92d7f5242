#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "telephony/child_run.hpp"
#include "test_support/wav_files.hpp"

namespace solvani {

// An audio file made by Debian's ffmpeg: `input` are the arguments before
// the output file (a lavfi source and codec options).
inline std::filesystem::path make_audio(const std::filesystem::path& dir, const std::string& name,
                                        const std::vector<std::string>& input) {
    const auto path = dir / name;
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    args.insert(args.end(), input.begin(), input.end());
    args.push_back(path.string());
    const auto r = run_child(args, dir / (name + ".log"));
    EXPECT_EQ(r.exit_code, 0) << "ffmpeg could not make " << name;
    return path;
}

// A lavfi sine source of `secs` seconds.
inline std::vector<std::string> sine_source(int rate, double secs, int frequency = 440) {
    return {"-f", "lavfi", "-i",
            "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate) +
                ":duration=" + std::to_string(secs)};
}

inline std::string f32_bytes(const std::vector<float>& samples) {
    std::string out(samples.size() * 4, '\0');
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// The samples of a 16-bit mono WAV as write_wav_mono16 writes it, with its
// header checked; empty when the header is not that one.
inline std::vector<std::int16_t> mono16_samples(const std::string& wav, std::uint32_t rate = 16000) {
    const std::uint32_t n = static_cast<std::uint32_t>((wav.size() - 44) / 2);
    const std::string header = "RIFF" + le32(2 * n + 36) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
                               le32(2 * rate) + le16(2) + le16(16) + "data" + le32(2 * n);
    if (wav.size() < 44 || wav.size() % 2 != 0 || wav.compare(0, 44, header) != 0) return {};
    std::vector<std::int16_t> samples(n);
    std::memcpy(samples.data(), wav.data() + 44, 2 * std::size_t{n});
    return samples;
}

}  // namespace solvani
