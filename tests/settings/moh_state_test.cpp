/*
 * Follows the moh_state functions from text to reply: the JSON reader, the status writer, the file
 * name check, the WAV length walk, then loading and saving on disk. The plain tests work on
 * strings; the MohFiles tests keep moh.json and an engine folder in a temporary folder. WAV bytes
 * come from wav_with, so an expected length follows from its sample count: 48000 samples are 96000
 * bytes and 3.0 seconds. Texts are compared to the byte, error columns included.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/atomic_file.hpp"
#include "settings/moh_state.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

// Puts the lowest byte first, as RIFF stores its sizes, whatever the machine's byte order: 32000
// is 0x7D00 and becomes 00 7D 00 00.
std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
}

// A 16-bit mono 16 kHz WAV with `samples` samples, preceded by an odd-sized
// LIST chunk so that the data chunk is not at the usual offset.
std::string wav_with(std::uint32_t samples) {
    // The explicit length 4 keeps the zero bytes, at which a plain literal would end.
    std::string fmt_chunk = "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(16000) + le32(32000) +
                            std::string("\x02\x00\x10\x00", 4);
    // The size says 3 while the content takes 4 bytes, because RIFF pads odd chunks to an even
    // offset. A walk that skips just 3 lands on the pad byte and misses "data".
    std::string list_chunk = "LIST" + le32(3) + "abc" + std::string(1, '\0');
    std::string data = "data" + le32(samples * 2) + std::string(samples * 2, '\x01');
    std::string body = "WAVE" + fmt_chunk + list_chunk + data;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string read_error(std::string_view text) {
    auto r = moh_settings_from_json(text);
    return r ? std::string("ok") : r.error().message;
}

TEST(MohState, ReaderRequiresAllThreeFields) {
    // An error about a value points at its first character, as null at column 31; a missing field
    // or a short array points at the closing bracket, columns 23 and 9. The unknown key `extra` is
    // passed over, and an array gives the fields by position.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"file":"moh-custom-1.wav","name":"a.mp3","secs":300})", "ok"},
        {R"({"file":"f","name":"n","secs":-2.5,"extra":{"x":[1]}})", "ok"},
        {R"(["f","n",1.5])", "ok"},
        {R"({"file":"f","name":"n"})", "missing field `secs` at line 1 column 23"},
        {R"({"file":"f","name":"n","secs":null})", "invalid type: null, expected f32 at line 1 column 31"},
        {R"({"file":"f","name":"n","secs":"3"})", "invalid type: string, expected f32 at line 1 column 31"},
        {R"({"file":"f","name":"n","secs":1,"file":"g"})", "duplicate field `file` at line 1 column 40"},
        {R"(["f","n"])", "invalid length 2, expected struct MohSettings with 3 elements at line 1 column 9"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(read_error(text), want) << text;
    EXPECT_EQ(moh_settings_from_json(R"({"file":"f","name":"n","secs":300})")->secs, 300.0f);
}

TEST(MohState, StatusReplyBytes) {
    EXPECT_EQ(moh_status_reply(moh_status_of(std::nullopt)), R"({"custom":false,"name":"","secs":0.0,"truncated":false})");
    MohSettings s{.file = "moh-custom-5.wav", .name = "Coda \"1\".mp3", .secs = 300.0f};
    EXPECT_EQ(moh_status_reply(moh_status_of(s)), R"({"custom":true,"name":"Coda \"1\".mp3","secs":300.0,"truncated":false})");
    // The writer appends to what the string already holds, so the leading bracket must survive.
    std::string out = "[";
    moh_status_to_json({.custom = true, .name = "x", .secs = 187.25f, .truncated = true}, out);
    EXPECT_EQ(out, R"([{"custom":true,"name":"x","secs":187.25,"truncated":true})");
}

TEST(MohState, OnlyInstallerNamesAreCustomMusic) {
    // Accepted are the prefix, a run of digits, at most one further dash with digits, and a
    // lower-case .wav, matched against the whole name. The rows with a folder part are refused, so
    // a name read from moh.json cannot lead out of the engine folder that way.
    const std::pair<const char*, bool> cases[] = {
        {"moh-custom-1766300000.wav", true},
        {"moh-custom-1766300000-2.wav", true},
        {"moh-custom-.wav", false},
        {"moh-custom-12-.wav", false},
        {"moh-custom-1-2-3.wav", false},
        {"moh-custom-1.WAV", false},
        {"moh-custom-1.wav.exe", false},
        {"moh-custom-x.wav", false},
        {"../moh-custom-1.wav", false},
        {"sub/moh-custom-1.wav", false},
        {"moh-custom-1/../../secret.wav", false},
        {"C:\\Windows\\media\\moh-custom-1.wav", false},
        {"/etc/moh-custom-1.wav", false},
        {"", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(is_custom_moh_file_name(name), ok) << name;
}

TEST(MohState, WavDataLengthWalksTheChunks) {
    EXPECT_EQ(wav_data_length(wav_with(16000)), 32000u);
    EXPECT_EQ(moh_secs_from_data_length(32000), 1.0f);
    // 8001 bytes hold 4000 whole samples and a stray byte that must not count: 8001 / 32000 would
    // give 0.25003.
    EXPECT_EQ(moh_secs_from_data_length(8001), 0.25f);
    std::string cut = wav_with(100);
    // The header still announces 200 bytes of data, but 150 remain after the cut.
    cut.resize(cut.size() - 50);
    EXPECT_EQ(wav_data_length(cut), 150u);  // a short file counts what is there
    EXPECT_FALSE(wav_data_length("RIFF\x04\0\0\0WAVE"));
    EXPECT_FALSE(wav_data_length("not a wav file at all"));
    std::string no_data = wav_with(1);
    no_data.replace(no_data.find("data"), 4, "junk");
    EXPECT_FALSE(wav_data_length(no_data));
}

class MohFiles : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(engine()); }
    std::filesystem::path moh() const { return dir.path() / "moh.json"; }
    std::filesystem::path engine() const { return dir.path() / "engine"; }
    void write(const std::filesystem::path& p, std::string_view bytes) { ASSERT_TRUE(write_file_atomic(p, bytes)); }
    TempDir dir;
};

TEST_F(MohFiles, LoadFindsCustomMusicOnlyWhenEverythingHolds) {
    write(engine() / "moh-custom-7.wav", wav_with(48000));
    // This file exists so that the `../elsewhere.wav` row fails because of its name, not because
    // nothing is found.
    write(dir.path() / "elsewhere.wav", wav_with(48000));
    const std::pair<const char*, bool> cases[] = {
        {R"({"file":"moh-custom-7.wav","name":"a.mp3","secs":3})", true},
        {R"({"file":"moh-custom-7.wav","name":"a.mp3"})", false},
        {R"({"file":"moh-custom-8.wav","name":"a.mp3","secs":3})", false},
        {R"({"file":"../elsewhere.wav","name":"a.mp3","secs":3})", false},
        {R"({"file":"moh-custom-7.wav","name":"a.mp3","secs":3,"secs":4})", false},
        {"{", false},
    };
    for (const auto& [text, custom] : cases) {
        write(moh(), text);
        EXPECT_EQ(load_moh_settings(moh(), engine()).has_value(), custom) << text;
    }
    std::filesystem::remove(moh());
    EXPECT_FALSE(load_moh_settings(moh(), engine()));
}

TEST_F(MohFiles, NonFiniteLengthIsRecomputedFromTheWav) {
    write(engine() / "moh-custom-7.wav", wav_with(48000));
    // 1e39 is beyond the largest float, about 3.4e38, so it cannot be kept as a finite length. The
    // load measures the WAV instead: 96000 / 32000 = 3.0.
    write(moh(), R"({"file":"moh-custom-7.wav","name":"a.mp3","secs":1e39})");
    auto loaded = load_moh_settings(moh(), engine());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->secs, 3.0f);
    EXPECT_EQ(moh_status_reply(moh_status_of(loaded)), R"({"custom":true,"name":"a.mp3","secs":3.0,"truncated":false})");

    MohSettings s{.file = "moh-custom-9.wav", .name = "b.ogg", .secs = std::numeric_limits<float>::infinity()};
    // JSON cannot write infinity, so the bytes passed in are measured: 48000 / 32000 = 1.5.
    ASSERT_TRUE(save_moh_settings(moh(), s, wav_with(24000)));
    EXPECT_EQ(read_file(moh()).value(), "{\n  \"file\": \"moh-custom-9.wav\",\n  \"name\": \"b.ogg\",\n  \"secs\": 1.5\n}");
    // With NaN and no readable WAV there is no length to fall back on, so the save is refused.
    s.secs = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(save_moh_settings(moh(), s, "no wav").error(), std::errc::invalid_argument);
}

TEST_F(MohFiles, SaveWritesTheIndentedFormAndRefusesForeignNames) {
    // A finite length is taken as given, so the empty WAV text is accepted here.
    ASSERT_TRUE(save_moh_settings(moh(), {.file = "moh-custom-1-2.wav", .name = "", .secs = 300.0f}, ""));
    EXPECT_EQ(read_file(moh()).value(), "{\n  \"file\": \"moh-custom-1-2.wav\",\n  \"name\": \"\",\n  \"secs\": 300.0\n}");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "moh.json.tmp"));
    // The length is finite, so this refusal comes from the name, and moh.json must stay free of
    // it.
    EXPECT_EQ(save_moh_settings(moh(), {.file = "../x.wav", .name = "", .secs = 1.0f}, "").error(),
              std::errc::invalid_argument);
    EXPECT_EQ(read_file(moh()).value().find("x.wav"), std::string::npos);
}

}  // namespace
}  // namespace solvani
