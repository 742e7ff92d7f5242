#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "telephony/child_run.hpp"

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

inline std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
inline std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16)); }

// A WAV file written by hand, for headers ffmpeg would never write.
inline std::string wav_bytes(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t rate,
                             std::uint16_t bits, const std::string& data, std::uint32_t declared_data = 0) {
    const std::uint16_t block = static_cast<std::uint16_t>(channels * bits / 8);
    const std::string fmt = "fmt " + le32(16) + le16(format_tag) + le16(channels) + le32(rate) +
                            le32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * block)) + le16(block) +
                            le16(bits);
    const std::uint32_t data_size = declared_data != 0 ? declared_data : static_cast<std::uint32_t>(data.size());
    const std::string body = "WAVE" + fmt + "data" + le32(data_size) + data;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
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
