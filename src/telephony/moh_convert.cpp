#include "telephony/moh_convert.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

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

// The most 16 kHz samples that 360 s of any source give; reserved whole, so
// that the result is never copied as it grows (pages not yet written cost
// no memory).
constexpr std::size_t max_outputs = moh_max_source_secs * moh_rate + 16;

// The source's length as decoding goes (M and R): at most 360 s at the
// current rate; when the rate falls the samples beyond the new limit go.
struct SourceLength {
    std::uint64_t count = 0;
    std::uint32_t rate = 0;

    // How many of a frame's `frames` samples at `rate` are kept.
    std::size_t add(std::size_t frames, std::uint32_t at_rate) {
        rate = at_rate;
        const std::uint64_t limit = moh_max_source_secs * rate;
        count = std::min(count, limit);
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(frames, limit - count));
        count += take;
        return take;
    }
    [[nodiscard]] bool full() const { return count >= moh_max_source_secs * rate; }
};

// Resamples the kept source as it comes, at the rate of its first frame.
// A source whose rate changes is resampled at its last rate, known only at
// the end: then this pass only measures it (mixed_rates) for a second one.
class FirstPass final : public MonoSink {
public:
    bool frame(std::span<const float> mono, std::uint32_t rate) override {
        if (length_.rate != 0 && rate != length_.rate && !mixed_rates_) {
            mixed_rates_ = true;
            resampler_.reset();
        }
        const std::size_t take = length_.add(mono.size(), rate);
        if (!mixed_rates_) {
            if (!resampler_) {
                resampler_.emplace(rate, resampler_threads());
                resampler_->reserve(max_outputs);
            }
            resampler_->push(mono.first(take));
        }
        return take == mono.size() && !length_.full();
    }
    [[nodiscard]] const SourceLength& length() const { return length_; }
    [[nodiscard]] bool mixed_rates() const { return mixed_rates_; }
    std::vector<float> finish() { return resampler_ ? resampler_->finish() : std::vector<float>{}; }

private:
    SourceLength length_;
    bool mixed_rates_ = false;
    std::optional<Resampler16k> resampler_;
};

// The first `length.count` samples again, resampled at the last rate.
class SecondPass final : public MonoSink {
public:
    explicit SecondPass(const SourceLength& length) : wanted_(length.count), resampler_(length.rate, resampler_threads()) {
        resampler_.reserve(max_outputs);
    }
    bool frame(std::span<const float> mono, std::uint32_t) override {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(mono.size(), wanted_ - fed_));
        resampler_.push(mono.first(take));
        fed_ += take;
        return fed_ < wanted_;
    }
    std::vector<float> finish() { return resampler_.finish(); }

private:
    std::uint64_t wanted_;
    std::uint64_t fed_ = 0;
    Resampler16k resampler_;
};

}  // namespace

DecodeLimits moh_convert_limits(std::stop_token stop) {
    return DecodeLimits{.stop = std::move(stop), .deadline = std::chrono::steady_clock::now() + moh_convert_time_limit};
}

std::expected<ConvertedMoh, MohError> convert_moh(const std::filesystem::path& path, const DecodeLimits& limits) {
    FirstPass first;
    if (auto decoded = decode_mono_audio(path, first, limits); !decoded) return std::unexpected(decoded.error());
    const SourceLength length = first.length();
    if (length.rate == 0 || length.count == 0) return std::unexpected(MohError::no_audio());
    if (!first.mixed_rates()) return finish_moh(first.finish());
    SecondPass second(length);
    if (auto decoded = decode_mono_audio(path, second, limits); !decoded) return std::unexpected(decoded.error());
    return finish_moh(second.finish());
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
