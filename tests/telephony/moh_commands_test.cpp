// The hold-music commands: what reaches moh.json, the engine folder and the
// engine, and that installs and resets never spoil each other's files.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "platform/atomic_file.hpp"
#include "telephony/custom_moh_files.hpp"
#include "telephony/engine_on_peer.hpp"
#include "telephony/moh_commands.hpp"
#include "telephony/moh_preview.hpp"
#include "test_support/files.hpp"
#include "test_support/wav_files.hpp"

namespace solvani {
namespace {

using Names = std::vector<std::string>;

// `samples` of a constant tone-less level: enough for the engine folder,
// which never looks inside.
std::string music(std::size_t samples, std::int16_t level = 1000) {
    return wav_bytes(1, 1, 16000, 16, pcm16_bytes(std::vector<std::int16_t>(samples, level)));
}

std::optional<std::string> refusal(std::string_view data) {
    return std::string(R"(,"ok":false,"data":")") + std::string(data) + "\"";
}

struct MohCommandsTest : ::testing::Test {
    std::filesystem::path engine_dir() const { return moh_engine_folder(f.dir.path()); }
    std::filesystem::path moh_json() const { return f.dir.path() / "moh.json"; }
    Names files() const {
        Names names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(engine_dir(), ec)) {
            names.push_back(e.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }
    std::string status() const { return moh_status_reply(moh_status(f.ctx)); }
    TelephonyFixture f;
};

const std::string builtin_status = R"({"custom":false,"name":"","secs":0.0,"truncated":false})";
constexpr std::uint64_t t = 1700000000;

TEST_F(MohCommandsTest, WithoutCustomMusicTheShippedTuneIsPlayed) {
    EXPECT_EQ(moh_preview(f.ctx), std::unexpected(std::string("Risorse del programma non trovate")));

    const TempDir program;
    const std::string tune = music(31 * 16000, 300);  // longer than the preview
    std::filesystem::create_directories(program.path() / "resources" / "sounds");
    ASSERT_TRUE(write_file_atomic(program.path() / "resources" / "sounds" / "moh.wav", tune));
    f.resource_dir = program.path();
    const auto tune_url = moh_preview_wav_bytes(tune, 30).value();
    EXPECT_EQ(status(), builtin_status);
    EXPECT_EQ(moh_preview(f.ctx), tune_url);

    // A custom file deleted by hand counts as no custom music.
    const std::string custom = music(16000);
    ASSERT_TRUE(apply_custom_moh_at(f.ctx, custom, "Mia.mp3", 1.0f, t));
    EXPECT_EQ(status(), R"({"custom":true,"name":"Mia.mp3","secs":1.0,"truncated":false})");
    EXPECT_EQ(moh_preview(f.ctx), moh_preview_wav_bytes(custom, 30).value());
    std::filesystem::remove(engine_dir() / "moh-custom-1700000000.wav");
    EXPECT_EQ(status(), builtin_status);
    EXPECT_EQ(moh_preview(f.ctx), tune_url);
}

TEST_F(MohCommandsTest, WithoutAnEngineAnInstallNamesANewFileAndPrunesTheOthers) {
    std::filesystem::create_directories(engine_dir());
    for (const char* name : {"moh.wav", "moh-custom-x.txt", "moh-custom-"}) {
        ASSERT_TRUE(write_file_atomic(engine_dir() / name, "x"));
    }
    const std::string first = music(8000);
    auto installed = apply_custom_moh_at(f.ctx, first, "Primo «brano».mp3", 0.5f, t);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->file, "moh-custom-1700000000.wav");
    EXPECT_EQ(slurp(moh_json()),
              "{\n  \"file\": \"moh-custom-1700000000.wav\",\n  \"name\": \"Primo «brano».mp3\",\n  \"secs\": 0.5\n}");
    EXPECT_EQ(files(), (Names{"moh-custom-1700000000.wav", "moh.wav"}));

    // The same second again: a name of its own, the first file pruned. A
    // length that is no number is taken from the music itself.
    const std::string second = music(24000, 2000);
    installed = apply_custom_moh_at(f.ctx, second, "Secondo.wav", NAN, t);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->file, "moh-custom-1700000000-1.wav");
    EXPECT_EQ(installed->secs, 1.5f);
    EXPECT_EQ(files(), (Names{"moh-custom-1700000000-1.wav", "moh.wav"}));
    EXPECT_EQ(slurp(engine_dir() / "moh-custom-1700000000-1.wav"), second);
    EXPECT_EQ(status(), R"({"custom":true,"name":"Secondo.wav","secs":1.5,"truncated":false})");

    // A file that cannot be converted installs nothing.
    EXPECT_EQ(install_moh_file(f.ctx, f.dir.path() / "missing.mp3"),
              std::unexpected(std::string("file non leggibile: No such file or directory (os error 2)")));
    EXPECT_EQ(files(), (Names{"moh-custom-1700000000-1.wav", "moh.wav"}));

    // An engine folder that cannot be made: the system's text.
    TelephonyFixture blocked;
    ASSERT_TRUE(write_file_atomic(blocked.dir.path() / "engine", "not a folder"));
    EXPECT_EQ(apply_custom_moh_at(blocked.ctx, first, "x.mp3", 0.5f, t).error(), "Not a directory (os error 20)");
}

// The engine takes the first file, refuses the second (offered in the same
// second) and stops while the third is offered.
TEST_F(MohCommandsTest, ARefusedOrFailedInstallKeepsTheMusicInForce) {
    std::atomic<int> offers = 0;
    EngineOnPeer engine(f, [&](const JsonValue& request) -> std::optional<std::string> {
        if (request.at("command") != "lvmohfile") return EngineOnPeer::accept_all(request);
        switch (++offers) {
            case 1: return EngineOnPeer::accept_all(request);
            case 2: return refusal(" formato non gradito \\n");
            default: f.engine.get().engine->shutdown_connection(); return std::nullopt;
        }
    });
    const std::string first = music(16000);
    ASSERT_TRUE(apply_custom_moh_at(f.ctx, first, "Primo.mp3", 1.0f, t));
    const std::string stored = slurp(moh_json());

    EXPECT_EQ(apply_custom_moh_at(f.ctx, music(8000), "Secondo.mp3", 0.5f, t),
              std::unexpected(std::string("Il motore non ha accettato la musica: formato non gradito")));
    EXPECT_EQ(slurp(moh_json()), stored);
    EXPECT_EQ(files(), Names{"moh-custom-1700000000.wav"});
    EXPECT_EQ(slurp(engine_dir() / "moh-custom-1700000000.wav"), first);

    EXPECT_EQ(apply_custom_moh_at(f.ctx, music(8000), "Terzo.mp3", 0.5f, t),
              std::unexpected(std::string("il motore SIP si è fermato")));
    EXPECT_EQ(slurp(moh_json()), stored);
    // The third file stays until the next install or reset removes it.
    EXPECT_EQ(files(), (Names{"moh-custom-1700000000-1.wav", "moh-custom-1700000000.wav"}));
    EXPECT_EQ(status(), R"({"custom":true,"name":"Primo.mp3","secs":1.0,"truncated":false})");
    EXPECT_EQ(engine.requests(), (std::vector<std::string>{"lvmohfile moh-custom-1700000000.wav",
                                                           "lvmohfile moh-custom-1700000000-1.wav",
                                                           "lvmohfile moh-custom-1700000000-1.wav"}));
}

TEST_F(MohCommandsTest, ResetRemovesTheCustomFilesOnceTheEngineTookTheShippedTune) {
    // Without an engine: at once.
    ASSERT_TRUE(apply_custom_moh_at(f.ctx, music(8000), "Primo.mp3", 0.5f, t));
    ASSERT_TRUE(write_file_atomic(engine_dir() / "moh.wav", "tune"));
    ASSERT_TRUE(moh_reset(f.ctx));
    EXPECT_FALSE(std::filesystem::exists(moh_json()));
    EXPECT_EQ(files(), Names{"moh.wav"});
    EXPECT_EQ(status(), builtin_status);
    ASSERT_TRUE(moh_reset(f.ctx));  // nothing to remove is no error

    // An engine that refuses the shipped tune once: the custom file stays
    // (the engine still plays it), moh.json is gone all the same.
    std::atomic<int> resets = 0;
    EngineOnPeer engine(f, [&](const JsonValue& request) -> std::optional<std::string> {
        if (request.at("params") == "moh.wav" && ++resets == 1) return refusal(" file di attesa non trovato: moh.wav ");
        return EngineOnPeer::accept_all(request);
    });
    ASSERT_TRUE(apply_custom_moh_at(f.ctx, music(8000), "Primo.mp3", 0.5f, t + 1));
    EXPECT_EQ(moh_reset(f.ctx), std::unexpected(std::string("file di attesa non trovato: moh.wav")));
    EXPECT_FALSE(std::filesystem::exists(moh_json()));
    EXPECT_EQ(files(), (Names{"moh-custom-1700000001.wav", "moh.wav"}));
    ASSERT_TRUE(moh_reset(f.ctx));
    EXPECT_EQ(files(), Names{"moh.wav"});
    EXPECT_EQ(engine.requests(),
              (std::vector<std::string>{"lvmohfile moh-custom-1700000001.wav", "lvmohfile moh.wav", "lvmohfile moh.wav"}));
}

// Installs in the same second and resets from several threads: whatever the
// order, moh.json (when there) names the one custom file left.
TEST_F(MohCommandsTest, InstallsAndResetsAtOnceLeaveOneConsistentState) {
    EngineOnPeer engine(f);
    std::vector<std::string> failures(12);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < failures.size(); ++i) {
            threads.emplace_back([&, i] {
                if (i % 3 == 2) {
                    if (auto r = moh_reset(f.ctx); !r) failures[i] = r.error();
                } else if (auto r = apply_custom_moh_at(f.ctx, music(1600 * (i + 1)), "n" + std::to_string(i), NAN, t);
                           !r) {
                    failures[i] = r.error();
                }
            });
        }
    }
    EXPECT_EQ(failures, std::vector<std::string>(12));
    const auto installed = load_moh_settings(f.ctx);
    Names expected;
    if (installed) {
        expected.push_back(installed->file);
        const std::size_t i = std::stoul(installed->name.substr(1));
        EXPECT_EQ(slurp(engine_dir() / installed->file), music(1600 * (i + 1))) << installed->file;
    } else {
        EXPECT_FALSE(std::filesystem::exists(moh_json()));
    }
    EXPECT_EQ(files(), expected);
}

}  // namespace
}  // namespace solvani
