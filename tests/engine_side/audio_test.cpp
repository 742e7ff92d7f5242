// The audio the engine modules make: hold-music samples, the wrapped device
// specification, the player's volume and the echo canceller.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "aec/device_spec.hpp"
#include "aec/echo_canceller.hpp"
#include "aec/volume_gain.hpp"
#include "control/wav_samples.hpp"
#include "test_support/wav_files.hpp"

namespace solvani::sip_engine {
namespace {

// A WAV file; `extra` chunks go between fmt and data.
std::string wav(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                const std::vector<std::int16_t>& samples, const std::string& extra = "") {
    return wav_bytes(format, channels, rate, bits, pcm16_bytes(samples), 0, extra);
}

TEST(WavSamplesTest, MonoAtTheCallsRate) {
    const std::vector<std::int16_t> mono = {100, -200, 300, 32767};
    EXPECT_EQ(wav_samples(wav(1, 1, 16000, 16, mono), 16000), mono);
    // An odd-sized chunk before the data is skipped with its padding byte.
    EXPECT_EQ(wav_samples(wav(1, 1, 16000, 16, mono, "LIST" + le32(3) + "abc" + std::string(1, '\0')), 16000), mono);
    // Stereo is mixed down; 8 kHz reaches 16 kHz with twice the samples.
    EXPECT_EQ(wav_samples(wav(1, 2, 16000, 16, {100, 300, -100, -300}), 16000), (std::vector<std::int16_t>{200, -200}));
    auto up = wav_samples(wav(1, 1, 8000, 16, {0, 1000, 2000, 3000}), 16000);
    ASSERT_TRUE(up);
    EXPECT_EQ(*up, (std::vector<std::int16_t>{0, 500, 1000, 1500, 2000, 2500, 3000, 3000}));
}

TEST(WavSamplesTest, WhatIsNotSixteenBitPcmIsRefused) {
    const std::vector<std::int16_t> some = {1, 2, 3};
    EXPECT_FALSE(wav_samples(wav(3, 1, 16000, 16, some), 16000));  // float
    EXPECT_FALSE(wav_samples(wav(1, 1, 16000, 8, some), 16000));
    EXPECT_FALSE(wav_samples(wav(1, 3, 16000, 16, some), 16000));
    EXPECT_FALSE(wav_samples(wav(1, 1, 16000, 16, {}), 16000));  // no audio
    EXPECT_FALSE(wav_samples("RIFF\x04\0\0\0WAVE", 16000));
    EXPECT_FALSE(wav_samples("ID3 not a wav", 16000));
}

TEST(WrappedDeviceTest, DriverDeviceAndGain) {
    auto plain = parse_wrapped_device("alsa/hw:CARD=USB,DEV=0");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->gain_only);
    EXPECT_EQ(plain->driver, "alsa");
    EXPECT_EQ(plain->device, "hw:CARD=USB,DEV=0");
    auto gain = parse_wrapped_device("gain:alsa/default");
    ASSERT_TRUE(gain);
    EXPECT_TRUE(gain->gain_only);
    EXPECT_EQ(gain->driver, "alsa");
    EXPECT_EQ(parse_wrapped_device("alsa")->device, "default");
    EXPECT_EQ(parse_wrapped_device("alsa/")->device, "default");
    EXPECT_FALSE(parse_wrapped_device(""));
    EXPECT_FALSE(parse_wrapped_device("/default"));
    EXPECT_FALSE(parse_wrapped_device("gain:"));
}

TEST(VolumeTest, ScalesAndSaturates) {
    struct Case {
        std::uint32_t percent;
        std::vector<std::int16_t> out;
    };
    const std::vector<std::int16_t> in = {1000, -1000, 20000, -20000};
    const Case cases[] = {
        {100, {1000, -1000, 20000, -20000}},
        {0, {0, 0, 0, 0}},
        {50, {500, -500, 10000, -10000}},
        {200, {2000, -2000, 32767, -32768}},
        {400, {4000, -4000, 32767, -32768}},
        {1000, {4000, -4000, 32767, -32768}},  // beyond the range: 400
    };
    for (const auto& c : cases) {
        auto samples = in;
        apply_volume(samples, c.percent);
        EXPECT_EQ(samples, c.out) << c.percent;
    }
}

TEST(EchoReferenceTest, EachListenerGetsThePlayedSamplesInOrder) {
    EchoReference reference;
    auto a = reference.listen(4);
    auto b = reference.listen(100);
    const std::vector<std::int16_t> played = {1, 2, 3, 4, 5, 6};
    reference.push(played);
    std::vector<std::int16_t> out(3);
    a->pop(out);
    EXPECT_EQ(out, (std::vector<std::int16_t>{3, 4, 5}));  // only the newest 4 were kept
    a->pop(out);
    EXPECT_EQ(out, (std::vector<std::int16_t>{6, 0, 0}));  // silence where nothing was played
    std::vector<std::int16_t> all(6);
    b->pop(all);
    EXPECT_EQ(all, played);
    b.reset();
    reference.push(played);  // a listener gone is simply left out
}

TEST(EchoCancellerTest, TakesTheLoudspeakerOutOfTheMicrophone) {
    constexpr std::uint32_t rate = 16000;
    constexpr std::size_t frame = 320;
    constexpr std::size_t delay = 640;  // 40 ms from loudspeaker to microphone
    EchoCanceller canceller(rate, frame, 300);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 3000.0);

    std::vector<std::int16_t> played(rate * 4);
    for (auto& s : played) s = static_cast<std::int16_t>(std::clamp(noise(random), -32000.0, 32000.0));
    double before = 0;
    double after = 0;
    for (std::size_t at = 0; at + frame <= played.size(); at += frame) {
        std::vector<std::int16_t> mic(frame);
        for (std::size_t i = 0; i < frame; ++i) {
            const std::size_t t = at + i;
            mic[i] = t >= delay ? static_cast<std::int16_t>(played[t - delay] / 2) : std::int16_t{0};
        }
        const bool last_second = at >= played.size() - rate;
        if (last_second) {
            for (auto s : mic) before += static_cast<double>(s) * s;
        }
        canceller.process(mic, std::span<const std::int16_t>(played.data() + at, frame));
        if (last_second) {
            for (auto s : mic) after += static_cast<double>(s) * s;
        }
    }
    // Once adapted, the echo is down by more than 30 dB (the noise
    // suppression alone, without the played reference, gets about 14).
    EXPECT_LT(after, before / 1000.0) << 10 * std::log10(after / before) << " dB";
}

}  // namespace
}  // namespace solvani::sip_engine
