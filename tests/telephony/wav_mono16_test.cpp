/*
 * Pins the exact bytes of a mono 16-bit WAV and the float-to-integer mapping behind its samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "telephony/audio_files.hpp"
#include "telephony/wav_mono16.hpp"

namespace solvani {
namespace {

TEST(WavMono16, HeaderIsTheFortyFourBytesOfMonoPcm) {
    const std::vector<float> samples = {0.0f, 0.25f, -0.25f};
    const std::string wav = write_wav_mono16(samples, 8000);
    ASSERT_EQ(wav.size(), 44u + 6u);
    // The RIFF size leaves out its own first eight bytes: 50 - 8 = 42. The byte rate is 8000 * 2 =
    // 16000.
    const std::string header = "RIFF" + le32(42) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) +
                               le32(16000) + le16(2) + le16(16) + "data" + le32(6);
    EXPECT_EQ(wav.substr(0, 44), header);
    // 0.25 * 32767 = 8191.75, which rounds to 8192; the cast keeps the negative sample's two's
    // complement bits.
    EXPECT_EQ(wav.substr(44), le16(0) + le16(8192) + le16(static_cast<std::uint16_t>(-8192)));
    // No samples still yields a complete header.
    EXPECT_EQ(write_wav_mono16({}, 16000).size(), 44u);
}

TEST(WavMono16, SamplesAreLimitedBeforeRoundingHalvesAwayFromZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        // Full scale is symmetric, so -1.0 gives -32767, not -32768; NaN becomes silence.
        std::int16_t out;
    } cases[] = {
        {1.5f, 32767},   {-1.5f, -32767}, {1.0f, 32767},  {-1.0f, -32767},
        {0.5f, 16384},   {-0.5f, -16384},  // 16383.5 rounded away from zero
        {0.0f, 0},       {-0.0f, 0},       {1e30f, 32767}, {-1e30f, -32767},
        {inf, 32767},    {-inf, -32767},   {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(pcm16_sample(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace solvani
