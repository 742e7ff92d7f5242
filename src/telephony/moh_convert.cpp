#include "telephony/moh_convert.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "telephony/audio_decode.hpp"
#include "telephony/resampler.hpp"
#include "telephony/wav_mono16.hpp"

namespace solvani {

namespace {

constexpr float silence_peak = 0.0001f;
constexpr float trim_fraction = 0.01f;
constexpr float target_rms = 0.1f;
constexpr float peak_ceiling = 0.89f;
constexpr std::size_t short_fade = 480;     // 30 ms
constexpr std::size_t long_fade = 32'000;   // 2 s, where the music was cut

float peak_of(std::span<const float> samples) {
    float peak = 0.0f;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    return peak;
}

}  // namespace

std::expected<ConvertedMoh, MohError> convert_moh(const std::filesystem::path& path) {
    auto decoded = decode_mono_audio(path);
    if (!decoded) return std::unexpected(decoded.error());
    if (decoded->rate == 0 || decoded->samples.empty()) return std::unexpected(MohError::no_audio());
    std::vector<float> samples =
        decoded->rate == moh_rate ? std::move(decoded->samples)
                                  : resample_to_16k(decoded->samples, decoded->rate, resampler_threads());
    decoded->samples = {};  // the source is not needed past this point
    return finish_moh(std::move(samples));
}

std::expected<ConvertedMoh, MohError> finish_moh(std::vector<float> samples) {
    if (samples.empty()) return std::unexpected(MohError::no_audio());
    const float peak = peak_of(samples);
    if (!(peak >= silence_peak)) return std::unexpected(MohError::no_audio());

    const float threshold = trim_fraction * peak;
    const auto loud = [threshold](float x) { return std::fabs(x) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    const auto kept = static_cast<std::size_t>(last - first);
    const bool truncated = kept > moh_max_samples;
    const std::size_t k = std::min(kept, moh_max_samples);
    std::span<float> music(&*first, k);

    float sum_squares = 0.0f;
    for (float x : music) sum_squares += x * x;
    const float rms = std::max(std::sqrt(sum_squares / static_cast<float>(k)), 1e-9f);
    const float by_peak = peak_ceiling / peak_of(music);
    const float gain = std::isnan(by_peak) ? target_rms / rms : std::min(target_rms / rms, by_peak);
    for (float& x : music) x *= gain;

    const std::size_t half = k / 2;
    if (half > 0) {
        const std::size_t fade_in = std::min(half, short_fade);
        for (std::size_t i = 0; i < fade_in; ++i) {
            music[i] *= static_cast<float>(i) / static_cast<float>(fade_in);
        }
        const std::size_t fade_out = std::min(truncated ? long_fade : short_fade, half);
        for (std::size_t i = 0; i < fade_out; ++i) {
            music[k - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade_out);
        }
    }

    ConvertedMoh result;
    result.wav = write_wav_mono16(music, moh_rate);
    result.secs = static_cast<float>(k) / static_cast<float>(moh_rate);
    result.truncated = truncated;
    return result;
}

}  // namespace solvani
