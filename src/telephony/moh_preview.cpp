/*
 * Builds a short preview of a WAV as a data URL. The bytes are walked chunk by chunk: a "fmt "
 * chunk sets the rate, and the first "data" chunk ends the walk, its opening samples being
 * rewritten as a new WAV and base64-encoded. Anything but 16-bit mono PCM is refused.
 */
#include "telephony/moh_preview.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/atomic_file.hpp"
#include "settings/wav_chunks.hpp"
#include "text/base64.hpp"
#include "telephony/wav_mono16.hpp"

namespace solvani {

namespace {

std::uint16_t le16(std::string_view b, std::size_t at) {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0x34, 0x82
    // gives 0x8234. The caller must ensure that at + 1 is inside the view.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

MohError unexpected_wav() { return MohError::format(std::string(moh_unexpected_wav)); }

}  // namespace

std::expected<std::string, MohError> moh_preview_wav(const std::filesystem::path& path, std::uint32_t seconds) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(MohError::io(bytes.error()));
    return moh_preview_wav_bytes(*bytes, seconds);
}

std::expected<std::string, MohError> moh_preview_wav_bytes(std::string_view wav, std::uint32_t seconds) {
    if (wav.size() < 20 || !is_riff_wave(wav)) return std::unexpected(unexpected_wav());
    // The rate of the last "fmt " chunk, when it describes 16-bit mono PCM.
    std::optional<std::uint32_t> rate;
    WavChunkWalk walk(wav);
    while (auto chunk = walk.next()) {
        // The furthest field read is two bytes at offset 14, hence the minimum of 16.
        if (chunk->id == "fmt " && chunk->body.size() >= 16) {
            const auto& fmt = chunk->body;
            const bool pcm16_mono = le16(fmt, 0) == 1 && le16(fmt, 2) == 1 && le16(fmt, 14) == 16;
            rate = pcm16_mono ? std::optional(le32(fmt, 4)) : std::nullopt;
        } else if (chunk->id == "data") {
            // The format has to come before the data, since the samples cannot be timed without a
            // rate.
            if (!rate) return std::unexpected(unexpected_wav());
            // An odd last byte is dropped.
            const std::uint64_t count = chunk->body.size() / 2;
            // Multiplied in 64 bits so it cannot overflow; 30 s at 16000 Hz asks for 480000
            // samples, and a shorter file gives what it has.
            const std::uint64_t wanted = static_cast<std::uint64_t>(seconds) * *rate;
            std::vector<float> samples(static_cast<std::size_t>(std::min(count, wanted)));
            for (std::size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<float>(static_cast<std::int16_t>(le16(chunk->body, 2 * i))) / 32767.0f;
            }
            return "data:audio/wav;base64," + base64_encode(write_wav_mono16(samples, *rate));
        }
    }
    return std::unexpected(unexpected_wav());
}

}  // namespace solvani
