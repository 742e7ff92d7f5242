#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace solvani {

inline constexpr std::uint32_t moh_rate = 16'000;
// Sources above this rate are refused: the kernel grows with the source
// rate, and a forged header could otherwise ask for gigabytes.
inline constexpr std::uint32_t moh_max_source_rate = 768'000;

// The windowed-sinc (Blackman) low-pass kernel for one source rate,
// tabulated at 512 points per source sample so that no output sample needs
// a trigonometric function.
struct SincKernel {
    double ratio = 1.0;       // output rate / source rate
    double half_width = 0.0;  // W, in source samples
    std::vector<float> table;
    // The same entries grouped by their position within a source sample:
    // entry 512 q + r at by_phase[r * rows + q], for r in 0 … 512, so that the
    // taps of one output, 512 entries apart, are read side by side.
    std::vector<float> by_phase;
    std::size_t rows = 0;

    // The kernel at distance d (source samples), read with linear interpolation.
    [[nodiscard]] float at(double d) const;
};

// `rate` must be between 1 and moh_max_source_rate.
[[nodiscard]] SincKernel sinc_kernel(std::uint32_t rate);

// Resamples to 16 kHz as the source arrives, with the very results that
// resample_to_16k gives for the whole source: an output is computed once
// every source sample it reads has arrived, the last ones at the end. Holds
// the outputs and a bounded window of the source, never the whole source.
class Resampler16k {
public:
    // `rate` between 1 and moh_max_source_rate; any other gives nothing.
    explicit Resampler16k(std::uint32_t rate, unsigned threads = 1);

    void reserve(std::size_t outputs);
    void push(std::span<const float> source);
    // Every output of what was pushed; the resampler is left empty.
    [[nodiscard]] std::vector<float> finish();

private:
    // Outputs up to `to` - 1 over the samples pushed so far.
    void compute(std::size_t to);

    unsigned threads_;
    bool usable_ = true;
    std::optional<SincKernel> kernel_;  // none at 16 kHz: the source passes through
    std::vector<float> window_;         // the source from window_base_ on
    std::uint64_t window_base_ = 0;
    std::uint64_t pushed_ = 0;
    std::vector<float> out_;
};

// Resamples to 16 kHz. Each output sample is the sum, in source order, of
// the kernel-weighted inputs within its half-width, accumulated in floats;
// `threads` workers share the output samples, which leaves every sum and so
// every result unchanged. 16 kHz input is returned as it is; a rate of 0 or
// above moh_max_source_rate gives nothing.
[[nodiscard]] std::vector<float> resample_to_16k(std::span<const float> source, std::uint32_t rate,
                                                 unsigned threads = 1);

// The workers worth starting for a conversion on this machine.
[[nodiscard]] unsigned resampler_threads();

}  // namespace solvani
