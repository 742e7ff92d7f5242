#pragma once

// WAV files written by hand, byte for byte, for headers and chunks that no
// encoder would write.

#include <cstdint>
#include <string>
#include <vector>

namespace solvani {

inline std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
inline std::string le32(std::uint32_t v) {
    return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16));
}

// A 16-byte fmt chunk, then the `extra` chunks as given, then the data chunk
// declaring `declared_data` bytes when that is not 0.
inline std::string wav_bytes(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t rate,
                             std::uint16_t bits, const std::string& data, std::uint32_t declared_data = 0,
                             const std::string& extra = "") {
    const std::uint16_t block = static_cast<std::uint16_t>(channels * bits / 8);
    const std::string fmt = "fmt " + le32(16) + le16(format_tag) + le16(channels) + le32(rate) +
                            le32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * block)) + le16(block) +
                            le16(bits);
    const std::uint32_t data_size = declared_data != 0 ? declared_data : static_cast<std::uint32_t>(data.size());
    const std::string body = "WAVE" + fmt + extra + "data" + le32(data_size) + data;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// 16-bit samples as the little-endian bytes of a data chunk.
inline std::string pcm16_bytes(const std::vector<std::int16_t>& samples) {
    std::string out;
    out.reserve(samples.size() * 2);
    for (const auto s : samples) out += le16(static_cast<std::uint16_t>(s));
    return out;
}

}  // namespace solvani
