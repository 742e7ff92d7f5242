/*
 * Checks the data URL that moh_preview_wav_bytes makes from the bytes of a WAV, and
 * moh_preview_wav from a file on disk. preview_wav undoes the URL, so the tests can compare whole
 * WAV files or their samples, and preview_error gives the text of a refusal. Regular input comes
 * from write_wav_mono16, while wav_bytes and some cutting and inserting build the unusual headers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "telephony/audio_files.hpp"
#include "telephony/moh_preview.hpp"
#include "telephony/wav_mono16.hpp"
#include "test_support/temp_dir.hpp"
#include "text/base64.hpp"

namespace solvani {
namespace {

constexpr std::string_view url_prefix = "data:audio/wav;base64,";

// The WAV inside a preview URL.
std::string preview_wav(const std::string& wav, std::uint32_t seconds) {
    // A failed preview or undecodable base64 ends as an empty string: the failure is recorded and
    // the caller's comparison fails, with no access to a missing value.
    auto url = moh_preview_wav_bytes(wav, seconds);
    EXPECT_TRUE(url.has_value());
    if (!url) return {};
    EXPECT_TRUE(url->starts_with(url_prefix));
    return base64_decode_strict(std::string_view(*url).substr(url_prefix.size())).value_or("");
}

// The limit of 30 s plays no part here, since the inputs are refused for their form.
std::string preview_error(const std::string& wav) {
    auto url = moh_preview_wav_bytes(wav, 30);
    return url ? std::string("previewed") : moh_error_fmt(url.error());
}

// Climbs from -1 to 1 in steps of 0.001 and starts over after 2001 samples: index 0 gives -1, 1000
// gives 0, 2000 gives 1. The cast to int comes before the subtraction, which would wrap around in
// size_t. A value depends on its index alone, so a short ramp is the beginning of a longer one.
std::vector<float> ramp(std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<int>(i % 2001) - 1000) / 1000.0f;
    return out;
}

TEST(MohPreview, KeepsAtMostTheAskedSecondsOfTheSamples) {
    const std::string ten = write_wav_mono16(ramp(160'000), 16000);
    EXPECT_EQ(preview_wav(ten, 30), ten);  // every sample, unchanged
    const std::string forty = write_wav_mono16(ramp(640'000), 16000);
    const std::string thirty = preview_wav(forty, 30);
    // 30 s at 16000 are 480000 of the 640000 samples.
    ASSERT_EQ(thirty.size(), 44u + 2u * 480'000u);
    EXPECT_EQ(thirty, write_wav_mono16(std::vector<float>(ramp(480'000)), 16000));
    // The rate of the file is kept.
    const std::string slow = write_wav_mono16(ramp(20'000), 8000);
    // The cut counts in the file's own rate: 2 s at 8000 keep 16000 of 20000 samples.
    EXPECT_EQ(preview_wav(slow, 2).size(), 44u + 2u * 16'000u);

    // -32768 has no counterpart in 1/32767 steps and comes back as -32767.
    const std::string low = wav_bytes(1, 1, 16000, 16, le16(0x8000) + le16(0x7fff));
    EXPECT_EQ(mono16_samples(preview_wav(low, 30)), (std::vector<std::int16_t>{-32767, 32767}));
}

TEST(MohPreview, WalksOddChunksAndCutsADataChunkTheFileEndsIn) {
    const std::string samples = le16(100) + le16(200) + le16(300);
    std::string wav = wav_bytes(1, 1, 16000, 16, samples, 1000);  // says 1000 bytes, holds 6
    // Offset 36 lies behind the 12-byte RIFF header and the 24-byte fmt chunk, just before data. A
    // walk that ignored the padding byte would look for the next chunk one byte too early.
    wav.insert(36, "LIST" + le32(3) + "abc" + std::string(1, '\0'));  // odd size, one padding byte
    wav.push_back('\x7f');                                             // odd last byte: no sample
    EXPECT_EQ(mono16_samples(preview_wav(wav, 30)), (std::vector<std::int16_t>{100, 200, 300}));
}

TEST(MohPreview, AnythingButSixteenBitMonoPcmIsUnexpected) {
    const std::string data = le16(1) + le16(2);
    std::string data_first = wav_bytes(1, 1, 16000, 16, data);
    // Puts the data chunk, from byte 36 on, between the RIFF header and the 24 bytes of fmt.
    data_first = data_first.substr(0, 12) + data_first.substr(36) + data_first.substr(12, 24);
    std::string short_fmt = wav_bytes(1, 1, 16000, 16, data);
    // Bytes 16 to 19 hold the size of the fmt chunk, now 14 instead of 16.
    short_fmt.replace(16, 4, le32(14));
    const std::string cases[] = {
        wav_bytes(1, 2, 16000, 16, data),          // stereo
        wav_bytes(1, 1, 16000, 8, data),           // 8-bit
        wav_bytes(3, 1, 16000, 32, data + data),   // float
        data_first,                                // data before fmt
        short_fmt,                                 // fmt too short to read
        wav_bytes(1, 1, 16000, 16, data).substr(0, 36),  // no data chunk
        "RIFF" + le32(4) + "WAVE",                 // nothing after the header
        "RIFX" + le32(40) + "WAVEfmt " + le32(16) + std::string(20, '\0'),
        "",
    };
    for (const auto& wav : cases) {
        EXPECT_EQ(preview_error(wav), "formato audio non riconosciuto o non supportato (WAV inatteso)") << wav.size();
    }
}

TEST(MohPreview, ReadsTheWholeFileFromDisk) {
    TempDir dir;
    const std::string wav = write_wav_mono16(ramp(100), 16000);
    ASSERT_TRUE(write_file_atomic(dir.path() / "moh.wav", wav));
    auto url = moh_preview_wav(dir.path() / "moh.wav", 30);
    ASSERT_TRUE(url.has_value());
    // 100 samples are far less than 30 s, so the URL holds the file byte for byte.
    EXPECT_EQ(*url, std::string(url_prefix) + base64_encode(wav));
    auto missing = moh_preview_wav(dir.path() / "gone.wav", 30);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(moh_error_fmt(missing.error()), "file non leggibile: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace solvani
