/*
 * Turns the bytes of a WAV file into mono 16-bit samples at the rate asked for. One walk over the
 * chunks collects the format and the audio, which are judged together only afterwards, so their
 * order in the file does not matter. Frames are then averaged to mono and, if the rates differ,
 * resampled by linear interpolation.
 */
#include "control/wav_samples.hpp"

#include <cstddef>

#include "settings/wav_chunks.hpp"

namespace solvani::sip_engine {

namespace {

// Little-endian number of n bytes, at most 4: 44 AC reads as 0xAC44, 44100. The caller must make
// sure that at + n lies within s.
std::uint32_t le(std::string_view s, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

struct Format {
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
};

}  // namespace

std::optional<std::vector<std::int16_t>> wav_samples(std::string_view bytes, std::uint32_t rate) {
    if (rate == 0 || !is_riff_wave(bytes)) return std::nullopt;
    std::optional<Format> format;
    std::string_view data;
    WavChunkWalk walk(bytes);
    while (const auto chunk = walk.next()) {
        const std::string_view body = chunk->body;
        if (chunk->id == "fmt " && body.size() >= 16) {
            const std::uint32_t tag = le(body, 0, 2);
            // Tag 0xFFFE is the extensible format, whose real tag starts the subformat field at
            // byte 24, hence the 26 bytes.
            const bool pcm = tag == 1 || (tag == 0xFFFE && body.size() >= 26 && le(body, 24, 2) == 1);
            if (!pcm || le(body, 14, 2) != 16) return std::nullopt;
            format = Format{le(body, 2, 2), le(body, 4, 4)};
        } else if (chunk->id == "data") {
            data = body;
        }
    }
    if (!format || format->rate == 0 || (format->channels != 1 && format->channels != 2)) return std::nullopt;
    // An incomplete last frame is dropped: 7 bytes of stereo give one frame.
    const std::size_t frames = data.size() / (2 * format->channels);
    if (frames == 0) return std::nullopt;

    std::vector<std::int16_t> mono(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        // Two 16-bit samples can overflow 16 bits when added; their average fits again.
        std::int32_t sum = 0;
        for (std::uint32_t c = 0; c < format->channels; ++c) {
            sum += static_cast<std::int16_t>(le(data, (f * format->channels + c) * 2, 2));
        }
        mono[f] = static_cast<std::int16_t>(sum / static_cast<std::int32_t>(format->channels));
    }
    if (format->rate == rate) return mono;

    const double step = static_cast<double>(format->rate) / rate;
    // From 8000 to 16000 Hz the step is 0.5, so 100 frames give 200 samples.
    const auto count = static_cast<std::size_t>(static_cast<double>(frames) / step);
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double pos = static_cast<double>(i) * step;
        const auto left = static_cast<std::size_t>(pos);
        // The last positions have no right neighbour: at 99.5 of 100 frames both sides are frame
        // 99.
        const std::size_t right = std::min(left + 1, frames - 1);
        const double frac = pos - static_cast<double>(left);
        out[i] = static_cast<std::int16_t>(mono[left] + frac * (mono[right] - mono[left]));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace solvani::sip_engine
