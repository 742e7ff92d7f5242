#include "telephony/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>
#include <thread>
#include <utility>

namespace solvani {

namespace {

constexpr double table_steps = 512.0;  // entries per source sample
// Below this many output samples a thread costs more than it saves.
constexpr std::size_t samples_per_thread = 1 << 16;
// Source samples gathered before the outputs they complete are computed:
// enough to share among the workers, little beside the 16 kHz result.
constexpr std::size_t block_samples = 1 << 20;

double sinc(double u) {
    if (u == 0.0) return 1.0;
    const double x = std::numbers::pi * u;
    return std::sin(x) / x;
}

// Where one output sample reads the source.
struct Taps {
    std::int64_t first = 0;
    std::size_t count = 0;  // 0: the output is 0
};

Taps taps_at(double t, double w, std::int64_t n) {
    const auto first = std::max(static_cast<std::int64_t>(std::ceil(t - w)), std::int64_t{0});
    const auto last = std::min(static_cast<std::int64_t>(std::floor(t + w)), n - 1);
    if (first >= n || last < first) return {};
    return {first, static_cast<std::size_t>(last - first + 1)};
}

// The kernel weights of the taps of the output at source position t, in tap
// order: exactly SincKernel::at(|t - i|), found with less work. Once t is at
// least W, every t - i is exact in doubles, so 512 |t - i| splits into an
// integer part that moves by 512 per tap and one fraction for the taps at
// or before t and another for those after it.
void tap_weights(const SincKernel& kernel, double t, Taps taps, float* out) {
    const auto& table = kernel.table;
    const auto length = static_cast<std::int64_t>(table.size());
    const std::int64_t last = taps.first + static_cast<std::int64_t>(taps.count) - 1;
    if (t >= kernel.half_width) {
        const double p = table_steps * t;
        const double below = std::floor(p);
        const double above = std::ceil(p);
        const auto j_below = static_cast<std::int64_t>(below);
        const auto j_above = static_cast<std::int64_t>(above);
        const auto split = std::min(static_cast<std::int64_t>(std::floor(t)), last);  // last tap at or before t
        // The farthest taps have the largest table positions; both must stay inside the table.
        const bool inside = (split < taps.first || j_below - 512 * taps.first + 1 < length) &&
                            (split >= last || 512 * last - j_above + 1 < length);
        if (inside) {
            const auto f_lo = static_cast<float>(p - below);
            const float g_lo = 1.0f - f_lo;
            const auto f_hi = static_cast<float>(above - p);
            const float g_hi = 1.0f - f_hi;
            // Entry j = 512 q + r and its neighbour j + 1 lie in rows r and r + 1.
            const std::size_t rows = kernel.rows;
            const float* phase = kernel.by_phase.data();
            std::size_t m = 0;
            if (split >= taps.first) {
                const auto r = static_cast<std::size_t>(j_below % 512);
                const float* lo = phase + r * rows;
                const float* hi = lo + rows;
                // q = j_below / 512 - i, falling by one per tap.
                const std::int64_t q0 = j_below / 512;
                for (std::int64_t i = taps.first; i <= split; ++i, ++m) {
                    const auto q = static_cast<std::size_t>(q0 - i);
                    out[m] = f_lo * hi[q] + g_lo * lo[q];
                }
            }
            if (split < last) {
                const auto r = static_cast<std::size_t>((512 - j_above % 512) % 512);
                const float* lo = phase + r * rows;
                const float* hi = lo + rows;
                // q = i - (j_above + r) / 512, rising by one per tap.
                const std::int64_t q0 = (j_above + static_cast<std::int64_t>(r)) / 512;
                for (std::int64_t i = std::max(split + 1, taps.first); i <= last; ++i, ++m) {
                    const auto q = static_cast<std::size_t>(i - q0);
                    out[m] = f_hi * hi[q] + g_hi * lo[q];
                }
            }
            return;
        }
    }
    std::size_t m = 0;
    for (std::int64_t i = taps.first; i <= last; ++i, ++m) out[m] = kernel.at(std::fabs(t - static_cast<double>(i)));
}

float dot_in_order(const float* w, const float* x, std::size_t count) {
    float acc = 0.0f;
    for (std::size_t m = 0; m < count; ++m) acc += w[m] * x[m];
    return acc;
}

// Outputs `from` to `to` - 1 of a source of n samples, of which `window`
// holds those from `base` on (every tap of these outputs among them).
void resample_range(const SincKernel& kernel, std::span<const float> window, std::uint64_t base, std::int64_t n,
                    std::span<float> out, std::size_t from, std::size_t to) {
    const double rho = kernel.ratio;
    const float* source = window.data() - static_cast<std::ptrdiff_t>(base);
    // Four outputs at a time: their sums are independent, so the processor
    // can overlap them while each keeps its own order.
    constexpr std::size_t lanes = 4;
    const auto max_taps = static_cast<std::size_t>(2.0 * kernel.half_width) + 2;
    std::vector<float> weights(lanes * max_taps);  // once per worker, reused for every output
    Taps taps[lanes];
    for (std::size_t k0 = from; k0 < to; k0 += lanes) {
        const std::size_t group = std::min(lanes, to - k0);
        for (std::size_t l = 0; l < group; ++l) {
            const double t = static_cast<double>(k0 + l) / rho;
            taps[l] = taps_at(t, kernel.half_width, n);
            if (taps[l].count > 0) tap_weights(kernel, t, taps[l], &weights[l * max_taps]);
        }
        if (group < lanes) {
            for (std::size_t l = 0; l < group; ++l) {
                out[k0 + l] = taps[l].count == 0 ? 0.0f
                                                 : dot_in_order(&weights[l * max_taps], source + taps[l].first,
                                                                taps[l].count);
            }
            continue;
        }
        const float* w0 = &weights[0];
        const float* w1 = &weights[max_taps];
        const float* w2 = &weights[2 * max_taps];
        const float* w3 = &weights[3 * max_taps];
        const float* x0 = source + taps[0].first;
        const float* x1 = source + taps[1].first;
        const float* x2 = source + taps[2].first;
        const float* x3 = source + taps[3].first;
        const std::size_t common = std::min({taps[0].count, taps[1].count, taps[2].count, taps[3].count});
        float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        for (std::size_t m = 0; m < common; ++m) {
            a0 += w0[m] * x0[m];
            a1 += w1[m] * x1[m];
            a2 += w2[m] * x2[m];
            a3 += w3[m] * x3[m];
        }
        for (std::size_t m = common; m < taps[0].count; ++m) a0 += w0[m] * x0[m];
        for (std::size_t m = common; m < taps[1].count; ++m) a1 += w1[m] * x1[m];
        for (std::size_t m = common; m < taps[2].count; ++m) a2 += w2[m] * x2[m];
        for (std::size_t m = common; m < taps[3].count; ++m) a3 += w3[m] * x3[m];
        out[k0] = a0;
        out[k0 + 1] = a1;
        out[k0 + 2] = a2;
        out[k0 + 3] = a3;
    }
}

}  // namespace

float SincKernel::at(double d) const {
    const double p = table_steps * d;
    const auto j = static_cast<std::size_t>(p);
    if (j + 1 >= table.size()) return 0.0f;
    const auto f = static_cast<float>(p - static_cast<double>(j));
    return f * table[j + 1] + (1.0f - f) * table[j];
}

SincKernel sinc_kernel(std::uint32_t rate) {
    SincKernel kernel;
    kernel.ratio = static_cast<double>(moh_rate) / static_cast<double>(rate);
    const double fc = std::min(1.0, kernel.ratio) * 0.5 * 0.92;
    const double w = 16.0 / (2.0 * fc);
    kernel.half_width = w;
    const auto length = static_cast<std::size_t>(std::ceil(table_steps * w)) + 2;
    kernel.table.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        const double x = static_cast<double>(i) / table_steps;
        if (x >= w) {
            kernel.table[i] = 0.0f;
            continue;
        }
        const double window =
            0.42 + 0.5 * std::cos(std::numbers::pi * x / w) + 0.08 * std::cos(2.0 * std::numbers::pi * x / w);
        kernel.table[i] = static_cast<float>(2.0 * fc * sinc(2.0 * fc * x) * window);
    }
    kernel.rows = length / 512 + 2;
    kernel.by_phase.assign(513 * kernel.rows, 0.0f);
    for (std::size_t r = 0; r <= 512; ++r) {
        for (std::size_t q = 0; q < kernel.rows; ++q) {
            const std::size_t j = 512 * q + r;
            if (j < length) kernel.by_phase[r * kernel.rows + q] = kernel.table[j];
        }
    }
    return kernel;
}

Resampler16k::Resampler16k(std::uint32_t rate, unsigned threads) : threads_(std::max(threads, 1u)) {
    if (rate == 0 || rate > moh_max_source_rate) {
        usable_ = false;
    } else if (rate != moh_rate) {
        kernel_ = sinc_kernel(rate);
    }
}

void Resampler16k::reserve(std::size_t outputs) { out_.reserve(outputs); }

void Resampler16k::push(std::span<const float> source) {
    if (!usable_ || source.empty()) return;
    pushed_ += source.size();
    if (!kernel_) {
        out_.insert(out_.end(), source.begin(), source.end());
        return;
    }
    window_.insert(window_.end(), source.begin(), source.end());
    if (window_.size() < block_samples) return;
    // The outputs whose taps have all arrived: later samples change none of them.
    const double rho = kernel_->ratio;
    const double w = kernel_->half_width;
    const auto last_tap = [&](std::size_t k) {
        return static_cast<std::int64_t>(std::floor(static_cast<double>(k) / rho + w));
    };
    const auto have = static_cast<std::int64_t>(pushed_);
    const double guess = std::floor((static_cast<double>(pushed_) - 1.0 - w) * rho);
    std::size_t ready = guess > static_cast<double>(out_.size()) ? static_cast<std::size_t>(guess) : out_.size();
    while (ready > out_.size() && last_tap(ready - 1) >= have) --ready;
    while (last_tap(ready) < have) ++ready;
    compute(ready);
    // Samples before the first tap of the next output are read no more.
    const auto first = std::max(static_cast<std::int64_t>(std::ceil(static_cast<double>(ready) / rho - w)),
                                std::int64_t{0});
    const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(first) - std::min(static_cast<std::uint64_t>(first), window_base_), window_.size()));
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
    window_base_ += drop;
}

std::vector<float> Resampler16k::finish() {
    if (usable_ && kernel_ && pushed_ > 0) {
        compute(static_cast<std::size_t>(std::floor(static_cast<double>(pushed_) * kernel_->ratio)));
    }
    window_ = {};
    window_base_ = 0;
    pushed_ = 0;
    return std::exchange(out_, {});
}

void Resampler16k::compute(std::size_t to) {
    const std::size_t from = out_.size();
    if (to <= from) return;
    const SincKernel& kernel = *kernel_;
    const std::span<const float> window = window_;
    const std::uint64_t base = window_base_;
    const auto n = static_cast<std::int64_t>(pushed_);
    out_.resize(to);
    const std::span<float> out = out_;
    const std::size_t count = to - from;
    const std::size_t workers = std::clamp<std::size_t>(count / samples_per_thread, 1, threads_);
    if (workers == 1) {
        resample_range(kernel, window, base, n, out, from, to);
        return;
    }
    std::vector<std::jthread> pool;  // joined on return
    pool.reserve(workers);
    const std::size_t share = (count + workers - 1) / workers;
    for (std::size_t at = from; at < to; at += share) {
        const std::size_t end = std::min(to, at + share);
        try {
            pool.emplace_back([&kernel, window, base, n, out, at, end] {
                resample_range(kernel, window, base, n, out, at, end);
            });
        } catch (const std::system_error&) {
            // No thread to be had: this one does the rest.
            resample_range(kernel, window, base, n, out, at, to);
            break;
        }
    }
}

std::vector<float> resample_to_16k(std::span<const float> source, std::uint32_t rate, unsigned threads) {
    if (rate == 0 || rate > moh_max_source_rate || source.empty()) return {};
    Resampler16k resampler(rate, threads);
    resampler.push(source);
    return resampler.finish();
}

unsigned resampler_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

}  // namespace solvani
