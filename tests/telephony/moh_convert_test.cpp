/*
 * Runs convert_moh on real audio files and on hand-built ones, and checks the WAV it returns, the
 * seconds, the truncated flag and the error texts. error_text turns a conversion into one string,
 * so success and failure can be compared alike, and level_of measures the samples read back from
 * the WAV. WholeSource collects a complete decode in memory, which serves as the reference for a
 * conversion that resamples while it decodes. Each test writes into a TempDir of its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <span>
#include <stop_token>
#include <limits>
#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "telephony/audio_files.hpp"
#include "telephony/audio_decode.hpp"
#include "telephony/moh_convert.hpp"
#include "telephony/resampler.hpp"
#include "telephony/wav_mono16.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

// A success gives "converted", so a file that converts against expectation shows up as a plain
// text mismatch, and error() is read only when there is an error.
std::string error_text(const std::filesystem::path& path) {
    auto r = convert_moh(path);
    return r ? std::string("converted") : moh_error_fmt(r.error());
}

// Levels on a scale where 32767 is 1; both stay 0 when there are no samples.
struct Level {
    double rms = 0.0;
    double peak = 0.0;
};

// The peak is taken from magnitudes, so a negative swing counts like a positive one. A sample of
// -32768 would come out just above 1, as 32768 / 32767.
Level level_of(const std::vector<std::int16_t>& samples) {
    Level l;
    double sum = 0.0;
    for (std::int16_t s : samples) {
        const double x = s / 32767.0;
        sum += x * x;
        l.peak = std::max(l.peak, std::fabs(x));
    }
    // Empty input is handled first, because 0 / 0 would give NaN and make every later comparison
    // fail.
    l.rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    return l;
}

TEST(MohConvert, EveryOfferedFormatBecomesSixteenKilohertzMonoAtTheTargetLevel) {
    TempDir dir;
    const auto sine = sine_source(44100, 2.0);
    // These arguments follow the source's own, so -ar sets the rate of the finished file: 48000
    // and 22050 must come down to 16000, while 8000 must go up.
    const struct {
        const char* name;
        std::vector<std::string> codec;
    } formats[] = {
        {"pcm.wav", {"-ac", "2", "-c:a", "pcm_s16le"}},
        {"float.wav", {"-ar", "48000", "-c:a", "pcm_f32le"}},
        {"adpcm-ms.wav", {"-c:a", "adpcm_ms"}},
        {"adpcm-ima.wav", {"-c:a", "adpcm_ima_wav"}},
        {"vorbis.ogg", {"-ac", "2", "-c:a", "libvorbis"}},
        {"lame.mp3", {"-ac", "2", "-c:a", "libmp3lame"}},
        {"aac.m4a", {"-c:a", "aac"}},
        {"adts.aac", {"-ar", "22050", "-c:a", "aac", "-f", "adts"}},
        {"lossless.flac", {"-ar", "8000", "-c:a", "flac"}},
    };
    for (const auto& f : formats) {
        std::vector<std::string> args = sine;
        args.insert(args.end(), f.codec.begin(), f.codec.end());
        const auto path = make_audio(dir.path(), f.name, args);
        auto r = convert_moh(path);
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a good result.
        ASSERT_TRUE(r.has_value()) << f.name << ": " << moh_error_fmt(r.error());
        const auto samples = mono16_samples(r->wav);
        ASSERT_FALSE(samples.empty()) << f.name;
        // A header of 44 bytes, then two bytes for each sample: exactly 2 s would be 32000 samples
        // and 64044 bytes.
        EXPECT_EQ(r->wav.size(), 44 + 2 * samples.size()) << f.name;
        EXPECT_FLOAT_EQ(r->secs, static_cast<float>(samples.size()) / 16000.0f) << f.name;
        // The tolerance is 800 samples at 16 kHz, room for what lossy codecs add or lose at the
        // ends.
        EXPECT_NEAR(r->secs, 2.0f, 0.05f) << f.name;
        EXPECT_FALSE(r->truncated) << f.name;
        const Level l = level_of(samples);
        // A sine of RMS 0.1 peaks near 0.141, well under 0.89, so here the target level sets the
        // gain and not the ceiling.
        EXPECT_NEAR(l.rms, 0.1, 0.002) << f.name;
        EXPECT_LE(l.peak, 0.89) << f.name;
    }
}

TEST(MohConvert, SixteenKilohertzSourceReachesTheLevelUnresampled) {
    TempDir dir;
    std::vector<float> source(16000);
    for (std::size_t i = 0; i < source.size(); ++i) {
        // The starting phase of 0.3 keeps the first sample off zero, at 0.25 * sin(0.3) = 0.074. A
        // first sample of 0 would be trimmed as silence and shift the output against the input.
        source[i] = 0.25f * static_cast<float>(std::sin(0.3 + 0.39 * static_cast<double>(i)));
    }
    const std::string wav = write_wav_mono16(source, 16000);
    ASSERT_TRUE(write_file_atomic(dir.path() / "16k.wav", wav));
    const auto in = mono16_samples(wav);
    auto r = convert_moh(dir.path() / "16k.wav");
    ASSERT_TRUE(r.has_value());
    const auto out = mono16_samples(r->wav);
    // Nothing to trim: outside the fades, every sample is the source's times one gain.
    ASSERT_EQ(out.size(), in.size());
    // Sample 8000 is the middle of the second, far from both fades. The expected gain is 0.1 /
    // 0.1768, about 0.566.
    const double gain = static_cast<double>(out[8000]) / in[8000];
    EXPECT_NEAR(gain, 0.1 / (0.25 / std::sqrt(2.0)), 0.01);
    // The first and last 480 samples, 30 ms each, belong to the fades and are left out. One step
    // of tolerance covers the rounding to 16 bits.
    for (std::size_t i = 480; i + 480 < out.size(); ++i) ASSERT_NEAR(out[i], gain * in[i], 1.0) << i;
}

TEST(MohConvert, SevenMinutesKeepTheFirstFive) {
    TempDir dir;
    std::vector<std::string> args = sine_source(16000, 420.0);
    args.insert(args.end(), {"-c:a", "flac"});
    auto r = convert_moh(make_audio(dir.path(), "long.flac", args));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->truncated);
    // Exact equality holds because 4800000 / 16000 is 300 without a remainder and both numbers fit
    // a float exactly.
    EXPECT_EQ(r->secs, 300.0f);
    EXPECT_EQ(r->wav.size(), 44u + 2u * 4'800'000u);
}

TEST(MohConvert, FilesWithoutUsableAudioNameTheirFault) {
    TempDir dir;
    // The two channels carry the same tone with opposite signs, so their mono mix cancels out: the
    // file decodes, yet nothing audible is left.
    const auto opposite = make_audio(dir.path(), "opposite.wav",
                                     {"-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*440*t)|-0.3*sin(2*PI*440*t):s=44100:d=1",
                                      "-c:a", "pcm_s16le"});
    const auto picture = make_audio(dir.path(), "picture.png",
                                    {"-f", "lavfi", "-i", "color=c=blue:s=16x16", "-frames:v", "1"});
    ASSERT_TRUE(write_file_atomic(dir.path() / "notes.mp3", "not audio at all, just words\n"));
    ASSERT_TRUE(write_file_atomic(dir.path() / "empty.wav", ""));
    const struct {
        std::filesystem::path path;
        std::string text;
    } cases[] = {
        {opposite, "il file non contiene audio"},
        {picture, "formato audio non riconosciuto o non supportato (nessuna traccia audio)"},
        // The MP3 reader, chosen by the extension for want of anything better, gives up.
        {dir.path() / "notes.mp3", "formato audio non riconosciuto o non supportato (Invalid argument)"},
        {dir.path() / "empty.wav",
         "formato audio non riconosciuto o non supportato (Invalid data found when processing input)"},
        {dir.path() / "missing.mp3", "file non leggibile: No such file or directory (os error 2)"},
        {dir.path(), "file non leggibile: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(c.path), c.text) << c.path;
}

// Every frame's mix and the rate of the last, as the decoder hands them out.
class WholeSource final : public MonoSink {
public:
    // Copies the samples, since the span only refers to memory the sink does not own. The rate is
    // overwritten with each frame, so after a change midway the last one remains.
    bool frame(std::span<const float> mono, std::uint32_t at) override {
        samples.insert(samples.end(), mono.begin(), mono.end());
        rate = at;
        return true;
    }
    std::vector<float> samples;
    std::uint32_t rate = 0;
};

// Resampled as it is decoded, the music is bit for bit that of the whole
// decoded source resampled at its last rate, also when the rate changes
// midway (one MP3 after another).
TEST(MohConvert, StreamedConversionEqualsTheWholeSourceResampled) {
    TempDir dir;
    const auto at44 = make_audio(dir.path(), "a44.mp3", sine_source(44100, 40.0, 300));
    const auto at22 = make_audio(dir.path(), "b22.mp3", sine_source(22050, 3.0, 500));
    // An MP3 is a run of frames that each state their rate, so joined bytes play as one stream.
    // The last rate is 22050 for down.mp3 and 44100 for up.mp3.
    ASSERT_TRUE(write_file_atomic(dir.path() / "down.mp3", slurp(at44) + slurp(at22)));
    ASSERT_TRUE(write_file_atomic(dir.path() / "up.mp3", slurp(at22) + slurp(at44)));
    std::vector<std::string> flac = sine_source(8000, 150.0, 700);
    flac.insert(flac.end(), {"-c:a", "flac"});
    const std::filesystem::path files[] = {at44, dir.path() / "down.mp3", dir.path() / "up.mp3",
                                           make_audio(dir.path(), "8k.flac", flac)};
    for (const auto& path : files) {
        WholeSource whole;
        ASSERT_TRUE(decode_mono_audio(path, whole)) << path;
        // Both sides end in finish_moh, so a difference can only come from decoding and resampling
        // in pieces. The reference is computed with a single thread.
        auto expected = finish_moh(resample_to_16k(whole.samples, whole.rate, 1));
        auto streamed = convert_moh(path);
        ASSERT_TRUE(expected && streamed) << path;
        // The gain depends on the samples as a whole, so even a small deviation in one place may
        // show up across the file.
        EXPECT_EQ(streamed->wav, expected->wav) << path;
        EXPECT_EQ(streamed->secs, expected->secs) << path;
    }
}

// The exit's stop and the time limit end a conversion; past its bound on the
// bytes read the file counts as ended: a sparse file of zeros behind an MP3
// name is given up on, and of a long file only the beginning is decoded.
TEST(MohConvert, StopDeadlineAndReadBoundEndTheDecoding) {
    TempDir dir;
    std::vector<std::string> args = sine_source(16000, 420.0);
    args.insert(args.end(), {"-c:a", "flac"});
    const auto music = make_audio(dir.path(), "long.flac", args);
    const auto zeros = dir.path() / "zeros.mp3";
    ASSERT_TRUE(write_file_atomic(zeros, ""));
    // Growing the empty file gives 1 GiB that reads as zeros, without the test writing them.
    std::filesystem::resize_file(zeros, std::uint64_t{1} << 30);

    std::stop_source exit;
    // The stop is requested before the conversion starts, so the result does not depend on timing.
    exit.request_stop();
    DecodeLimits stopped;
    stopped.stop = exit.get_token();
    DecodeLimits late;
    // This moment has passed by the time the decoder looks at the clock, so no waiting is needed.
    late.deadline = std::chrono::steady_clock::now();
    DecodeLimits short_read;
    // 4 MiB, a small part of the 1 GiB of zeros.
    short_read.max_bytes = 4 << 20;
    const auto text = [](const std::filesystem::path& path, const DecodeLimits& limits) {
        auto r = convert_moh(path, limits);
        return r ? std::string("converted") : moh_error_fmt(r.error());
    };
    EXPECT_EQ(text(music, stopped), "formato audio non riconosciuto o non supportato (conversione interrotta)");
    EXPECT_EQ(text(music, late), "formato audio non riconosciuto o non supportato (conversione troppo lunga)");
    EXPECT_EQ(text(zeros, late), "formato audio non riconosciuto o non supportato (conversione troppo lunga)");
    // With the bound on bytes the same zeros end as a file without an audio track, not as a
    // conversion that took too long.
    EXPECT_EQ(text(zeros, short_read), "formato audio non riconosciuto o non supportato (nessuna traccia audio)");

    DecodeLimits quarter;
    // A quarter of 420 s would be 105 s if the bytes were spread evenly; the limits of 60 and 150
    // s allow for uneven compression.
    quarter.max_bytes = std::filesystem::file_size(music) / 4;
    auto cut = convert_moh(music, quarter);
    ASSERT_TRUE(cut.has_value());
    EXPECT_GT(cut->secs, 60.0f);
    EXPECT_LT(cut->secs, 150.0f);
    // The flag stands for the five-minute limit, which this result does not reach. Ending at the
    // byte bound leaves it false.
    EXPECT_FALSE(cut->truncated);
}

TEST(MohConvert, NonFiniteSamplesCountAsSilence) {
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> only_bad(16000);
    // NaN, infinity and minus infinity take turns, so not one sample is finite.
    for (std::size_t i = 0; i < only_bad.size(); ++i) only_bad[i] = i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf);
    std::vector<float> mixed(16000);
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        // Every 50th sample is faulty: NaN at 0, 100, 200 and infinity at 50, 150, 250. The rest
        // is a tone of amplitude 0.3.
        mixed[i] = i % 50 == 0 ? (i % 100 == 0 ? nan : inf) : 0.3f * static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
    }
    // Format 3 is IEEE float, which can hold NaN and infinity where 16-bit samples cannot.
    ASSERT_TRUE(write_file_atomic(dir.path() / "bad.wav", wav_bytes(3, 1, 16000, 32, f32_bytes(only_bad))));
    // At 44100 the samples also have to be resampled, where a NaN let through would spoil each
    // output whose kernel reaches it.
    ASSERT_TRUE(write_file_atomic(dir.path() / "mixed.wav", wav_bytes(3, 1, 44100, 32, f32_bytes(mixed))));

    EXPECT_EQ(error_text(dir.path() / "bad.wav"), "il file non contiene audio");
    auto r = convert_moh(dir.path() / "mixed.wav");
    ASSERT_TRUE(r.has_value());
    const Level l = level_of(mono16_samples(r->wav));
    EXPECT_GT(l.rms, 0.05);  // the music is there, not silenced by the faulty samples
    EXPECT_LE(l.peak, 0.89);
}

}  // namespace
}  // namespace solvani
