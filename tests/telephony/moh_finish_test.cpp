#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "telephony/audio_files.hpp"
#include "telephony/moh_convert.hpp"

namespace solvani {
namespace {

// The finished music as floats of full scale 1.
std::vector<float> finished(std::vector<float> in, ConvertedMoh* out = nullptr) {
    auto r = finish_moh(std::move(in));
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    if (out != nullptr) *out = *r;
    std::vector<float> samples;
    for (std::int16_t s : mono16_samples(r->wav)) samples.push_back(static_cast<float>(s) / 32767.0f);
    return samples;
}

TEST(MohFinish, TheLengthLimitAndItsFadeOut) {
    const struct {
        std::size_t length;
        bool truncated;
        std::size_t fade_out;
    } cases[] = {
        {4'800'000, false, 480},
        {4'800'001, true, 32'000},
        {5'760'000, true, 32'000},
    };
    for (const auto& c : cases) {
        // A square wave, so that every sample outside the fades has the same size.
        std::vector<float> in(c.length);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = i % 2 == 0 ? 0.2f : -0.2f;
        ConvertedMoh moh;
        const auto out = finished(std::move(in), &moh);
        ASSERT_EQ(out.size(), 4'800'000u) << c.length;
        EXPECT_EQ(moh.wav.size(), 44u + 2 * 4'800'000u);
        EXPECT_EQ(moh.truncated, c.truncated) << c.length;
        EXPECT_EQ(moh.secs, 300.0f);
        const std::size_t k = out.size();
        // Every sample outside the fades has the level's size; the fades scale it.
        const float level = std::fabs(out[k / 2]);
        EXPECT_NEAR(level, 0.1f, 0.002f);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_NEAR(std::fabs(out[240]) / level, 0.5f, 1e-3f);  // halfway through the 480-sample fade-in
        EXPECT_NEAR(std::fabs(out[480]), level, 1e-4f);
        EXPECT_EQ(out[k - 1], 0.0f);
        EXPECT_NEAR(std::fabs(out[k - 1 - c.fade_out / 2]) / level, 0.5f, 1e-3f) << c.length;
        EXPECT_NEAR(std::fabs(out[k - 1 - c.fade_out]), level, 1e-4f) << c.length;
    }
}

TEST(MohFinish, VeryShortMusicFadesWithinHalfItsLength) {
    // Three samples: H = 1, each fade covers one sample and both ends are 0.
    const auto three = finished({0.5f, 0.5f, 0.5f});
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], 0.0f);
    EXPECT_NEAR(three[1], 0.1f, 1e-4f);
    EXPECT_EQ(three[2], 0.0f);
    const auto two = finished({0.5f, -0.5f});
    EXPECT_EQ(two, (std::vector<float>{0.0f, 0.0f}));
    // One sample: no fade at all.
    const auto one = finished({-0.3f});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0], -0.1f, 1e-4f);
}

TEST(MohFinish, GainBringsRmsToATenthUnlessAPeakWouldPassTheCeiling) {
    // A spike of 0.05 every 25 samples: RMS 0.01, peak 0.05, so gain 10.
    // Spikes of 1.0 every 100 samples: RMS 0.1, peak 1.0, so gain 0.89.
    const struct {
        float spike;
        std::size_t every;
        float want_peak;
    } cases[] = {{0.05f, 25, 0.5f}, {1.0f, 100, 0.89f}};
    for (const auto& c : cases) {
        std::vector<float> in(c.every * 2000 + 1, 0.0f);
        for (std::size_t i = 0; i < in.size(); i += c.every) in[i] = c.spike;
        const auto out = finished(in);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_NEAR(out[out.size() / 2 / c.every * c.every], c.want_peak, 1e-3f) << c.spike;
    }
}

TEST(MohFinish, SilenceBelowOnePercentOfThePeakIsCutAtBothEnds) {
    std::vector<float> in(1000, 0.005f);  // 0.5 % of the peak
    for (int i = 0; i < 16000; ++i) in.push_back(i % 2 == 0 ? 1.0f : -1.0f);
    in.insert(in.end(), 700, -0.009f);
    EXPECT_EQ(finished(in).size(), 16000u);

    // A click above the threshold keeps everything between it and the music.
    in[100] = 0.02f;
    EXPECT_EQ(finished(in).size(), 16000u + 900u);
    // A sample exactly at the threshold is not above it.
    in[100] = 0.01f;
    EXPECT_EQ(finished(in).size(), 16000u);
}

TEST(MohFinish, NothingAudibleIsNoAudio) {
    const std::vector<std::vector<float>> silent = {{}, std::vector<float>(16000, 0.0f),
                                                    std::vector<float>(16000, 0.00009f)};
    for (const auto& in : silent) {
        auto r = finish_moh(in);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(moh_error_fmt(r.error()), "il file non contiene audio");
    }
    EXPECT_TRUE(finish_moh(std::vector<float>(10, 0.0001f)).has_value());
}

}  // namespace
}  // namespace solvani
