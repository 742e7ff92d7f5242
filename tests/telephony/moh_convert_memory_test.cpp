// Crafted files that once made the conversion's memory or length unbounded,
// converted by solvani-moh-convert in a process of its own so that its peak
// memory can be watched (and the process stopped past the limit).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "telephony/audio_files.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

constexpr std::uint64_t memory_limit_kib = 200 * 1024;

std::string pcm16_wave(std::size_t samples) {
    std::string data;
    for (std::size_t i = 0; i < samples; ++i) {
        data += le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000.0 * std::sin(0.7 * static_cast<double>(i)))));
    }
    return data;
}

// A 16-bit mono WAV whose header says `block_align` bytes per frame: the WAV
// reader hands out packets of at least one such block.
std::string wav_with_block(std::uint32_t rate, std::uint16_t block_align, const std::string& data,
                           std::uint32_t declared_data) {
    std::string wav = wav_bytes(1, 1, rate, 16, data, declared_data);
    wav.replace(32, 2, le16(block_align));
    return wav;
}

TEST(MohConvertMemory, CraftedHeadersEndWithinBoundedMemory) {
#ifdef __SANITIZE_THREAD__
    // The bound is the converter's own: ThreadSanitizer's shadow memory alone
    // takes half of it. The AddressSanitizer run (preset test) checks it.
    GTEST_SKIP() << "peak memory is not the program's own under ThreadSanitizer";
#endif
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> not_numbers(48000);
    for (std::size_t i = 0; i < not_numbers.size(); ++i) {
        not_numbers[i] = i % 2 == 0 ? nan : std::numeric_limits<float>::infinity();
    }
    const struct {
        const char* name;
        std::string bytes;
        std::string output;
    } cases[] = {
        // 1 Hz with 30,000-sample packets: unbounded, this would be 480 million output samples per packet.
        {"one-hertz.wav", wav_with_block(1, 60000, pcm16_wave(2'000'000), 0xFFFFFFF0u), "secs 300 truncated true\n"},
        {"rate-2e9.wav", wav_bytes(1, 1, 2'000'000'000u, 16, pcm16_wave(16000)),
         "formato audio non riconosciuto o non supportato (frequenza di campionamento non supportata)\n"},
        {"rate-768001.wav", wav_bytes(1, 1, 768'001u, 16, pcm16_wave(16000)),
         "formato audio non riconosciuto o non supportato (frequenza di campionamento non supportata)\n"},
        {"rate-768000.wav", wav_bytes(1, 1, 768'000u, 16, pcm16_wave(76800)), "secs 0.1 truncated false\n"},
        // The WAV reader itself refuses a rate beyond 2^31 - 1.
        {"rate-4e9.wav", wav_bytes(1, 1, 4'000'000'000u, 16, pcm16_wave(16000)),
         "formato audio non riconosciuto o non supportato (Invalid data found when processing input)\n"},
        {"not-numbers.wav", wav_bytes(3, 1, 48000, 32, f32_bytes(not_numbers)), "il file non contiene audio\n"},
    };
    // A smaller quarantine keeps the sanitizer's own memory out of the bound;
    // the options the run was given stay.
    const char* given = std::getenv("ASAN_OPTIONS");
    const std::string asan = "ASAN_OPTIONS=" + (given ? std::string(given) + ":" : std::string()) + "quarantine_size_mb=16";
    for (const auto& c : cases) {
        const auto input = dir.path() / c.name;
        ASSERT_TRUE(write_file_atomic(input, c.bytes));
        const auto r = run_child({SOLVANI_MOH_CONVERT, input.string(), (dir.path() / "out.wav").string()},
                                 dir.path() / "stdout.txt", memory_limit_kib, std::chrono::seconds(120),
                                 {asan});
        EXPECT_FALSE(r.over_memory) << c.name << ": more than 200 MB";
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.output, c.output) << c.name;
        EXPECT_LT(r.peak_kib, memory_limit_kib) << c.name;
        std::printf("%s: peak %llu KiB\n", c.name, static_cast<unsigned long long>(r.peak_kib));
    }
}

}  // namespace
}  // namespace solvani
