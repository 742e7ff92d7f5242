/*
 * Checks the conversion to 16 kHz both by its effect on tones and bit by bit. sine makes the tones
 * and inner_rms measures what is left of them. by_definition computes each output directly from
 * sinc_kernel and is the reference for resample_to_16k, whose result in turn is the reference for
 * Resampler16k fed in pieces. Float sums depend on the order of their terms, so a changed order of
 * summation can break the bitwise tests even where no one would hear it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <span>
#include <vector>

#include "telephony/resampler.hpp"

namespace solvani {
namespace {

// The phase is computed from the index in double for each sample, so no error builds up over long
// tones. A fractional length is cut to whole samples.
std::vector<float> sine(std::uint32_t rate, double secs, double frequency, float amplitude) {
    std::vector<float> out(static_cast<std::size_t>(rate * secs));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return out;
}

// RMS away from both ends, where the kernel runs past the source.
double inner_rms(const std::vector<float>& x) {
    // A tenth is left out at each end: of 16000 samples, 1600 up to 14399 count.
    double sum = 0.0;
    const std::size_t from = x.size() / 10;
    const std::size_t to = x.size() - from;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    return std::sqrt(sum / static_cast<double>(to - from));
}

// The sizes are compared first, so memcmp never reads past the shorter vector. Unlike ==, it tells
// 0.0 from -0.0.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Resampler, KernelTableSizeFollowsTheSourceRate) {
    // Going down in rate stretches the kernel: the table for 44100 is about 2.76 times as long as
    // the one for 8000, like 44100 to 16000.
    EXPECT_EQ(sinc_kernel(8000).table.size(), 8907u);
    EXPECT_EQ(sinc_kernel(44100).table.size(), 24545u);
    const SincKernel k = sinc_kernel(48000);
    EXPECT_EQ(k.table.back(), 0.0f);  // past the half-width
    // The centre value is 2 * (1/3) * 0.46, about 0.307.
    EXPECT_FLOAT_EQ(k.at(0.0), static_cast<float>(2.0 * (16000.0 / 48000.0) * 0.5 * 0.92));
}

TEST(Resampler, OutputLengthAndThePassThroughAtSixteenKilohertz) {
    EXPECT_EQ(resample_to_16k(std::vector<float>(44100, 0.1f), 44100).size(), 16000u);
    EXPECT_EQ(resample_to_16k(std::vector<float>(8000, 0.1f), 8000).size(), 16000u);
    // 2 * 16000 / 44100 is 0.73, which rounds down to no output at all.
    EXPECT_EQ(resample_to_16k(std::vector<float>(2, 0.1f), 44100).size(), 0u);
    const auto in = sine(16000, 0.5, 440.0, 0.3f);
    EXPECT_TRUE(same_bits(resample_to_16k(in, 16000), in));
}

TEST(Resampler, KeepsThePassbandAndRejectsWhatWouldAlias) {
    // Rows with a maximum of 0.01 ask for a loss of at least 40 dB. The 20 kHz tone would
    // otherwise fold to 4 kHz as well, as 20 - 16.
    const struct {
        std::uint32_t rate;
        double frequency;
        double gain_min;
        double gain_max;
    } cases[] = {
        {44100, 1000.0, 0.99, 1.01},   // well inside the band
        {8000, 1000.0, 0.99, 1.01},    // upsampled
        {48000, 6000.0, 0.95, 1.01},   // near the cut-off at 7.36 kHz
        {44100, 12000.0, 0.0, 0.01},   // above 8 kHz: would fold back to 4 kHz
        {96000, 20000.0, 0.0, 0.01},
    };
    for (const auto& c : cases) {
        const auto in = sine(c.rate, 1.0, c.frequency, 0.5f);
        // RMS is a mean, so input and output can be compared although their sample counts differ.
        const double gain = inner_rms(resample_to_16k(in, c.rate)) / inner_rms(in);
        EXPECT_GE(gain, c.gain_min) << c.rate << " " << c.frequency;
        EXPECT_LE(gain, c.gain_max) << c.rate << " " << c.frequency;
    }
}

// Each output straight from the definition: the kernel read at |t - i| for
// every tap, summed in source order.
std::vector<float> by_definition(const std::vector<float>& m, std::uint32_t rate) {
    const SincKernel k = sinc_kernel(rate);
    const auto n = static_cast<std::int64_t>(m.size());
    std::vector<float> out(static_cast<std::size_t>(std::floor(static_cast<double>(n) * k.ratio)));
    for (std::size_t j = 0; j < out.size(); ++j) {
        // Output j lies at this position in the source: from 48000, output 1 falls on sample 3.
        const double t = static_cast<double>(j) / k.ratio;
        // The taps are clamped to the source, so whatever the kernel covers beyond either end adds
        // nothing.
        const auto first = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(t - k.half_width)), 0);
        const auto last = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(t + k.half_width)), n - 1);
        // Summed in float on purpose: a double would round differently and the bits would no
        // longer match.
        float acc = 0.0f;
        for (std::int64_t i = first; i <= last; ++i) {
            acc += k.at(std::fabs(t - static_cast<double>(i))) * m[static_cast<std::size_t>(i)];
        }
        out[j] = acc;
    }
    return out;
}

TEST(Resampler, SameBitsAsTheDefinitionWithAnyNumberOfThreads) {
    for (std::uint32_t rate : {1u, 7u, 8000u, 11025u, 19u, 44056u, 44100u, 48000u, 192000u}) {
        // Very low rates get 12 s instead of 0.2 s: at rate 1 that makes 12 samples, where 0.2 s
        // would make none. The tone scales with the rate and stays below half of it.
        auto in = sine(rate, std::max(0.2, 12.0 / rate), 0.13 * rate, 0.4f);
        for (std::size_t i = 0; i < in.size(); i += 7) in[i] += 0.05f;  // not a pure tone
        EXPECT_TRUE(same_bits(resample_to_16k(in, rate, 3), by_definition(in, rate))) << rate;
    }
    // Enough output for several workers.
    const auto in = sine(8000, 50.0, 523.0, 0.4f);
    const auto one = resample_to_16k(in, 8000, 1);
    EXPECT_TRUE(same_bits(resample_to_16k(in, 8000, 6), one));
    EXPECT_TRUE(same_bits(resample_to_16k(in, 8000, 64), one));
}

// Pushed in pieces of a decoder's sizes, across the points where the
// outputs gathered so far are computed, the source gives the same bits.
TEST(Resampler, StreamedPiecesGiveTheWholeSourcesBits) {
    for (std::uint32_t rate : {8000u, 16000u, 44100u}) {
        auto in = sine(rate, 2'200'000.0 / rate, 0.011 * rate, 0.4f);  // a little over two gatherings
        for (std::size_t i = 0; i < in.size(); i += 5) in[i] -= 0.03f;
        const auto whole = resample_to_16k(in, rate, 1);
        // The sizes are used in turn, from a single sample up to one piece of more than a million.
        // One round takes 1056653 samples, so the source needs a little over two.
        const std::size_t pieces[] = {1152, 4096, 1, 777, (1 << 20) + 3, 2048};
        Resampler16k streamed(rate, 4);
        std::size_t at = 0;
        for (std::size_t p = 0; at < in.size(); ++p) {
            // The last piece is shortened to what is left of the source.
            const std::size_t n = std::min(pieces[p % std::size(pieces)], in.size() - at);
            streamed.push(std::span(in).subspan(at, n));
            at += n;
        }
        EXPECT_TRUE(same_bits(streamed.finish(), whole)) << rate;
    }
}

}  // namespace
}  // namespace solvani
