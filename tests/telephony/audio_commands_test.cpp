// The audio commands: the device lists, the stored choice and what a
// running engine is asked.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>

#include "engine/engine_commands.hpp"
#include "engine/engine_start.hpp"
#include "platform/atomic_file.hpp"
#include "platform/engine_platform.hpp"
#include "telephony/audio_commands.hpp"
#include "telephony/engine_on_peer.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

using Requests = std::vector<std::string>;

// Builds the tail of an accepted reply. The data goes through append_json_string because it may
// itself be JSON, as the device listing is, and its quotes have to be escaped inside the outer
// string.
std::optional<std::string> ok_data(std::string_view data) {
    std::string rest = R"(,"ok":true,"data":)";
    append_json_string(rest, data);
    return rest;
}
std::optional<std::string> refusal(std::string_view data) {
    std::string rest = R"(,"ok":false,"data":)";
    append_json_string(rest, data);
    return rest;
}

// The starting settings are put in memory and not on disk, so audio.json exists only once the code
// under test has written it. The volume of 90 lies between two steps of the ladder on purpose.
struct AudioCommandsTest : ::testing::Test {
    AudioCommandsTest() { f.audio.set(AudioSettings{"{mic}", "{spk}", true, 90}); }
    // The text "(none)" stands for a file that can't be read, and the tests use it as proof that
    // nothing was written.
    std::string audio_file() const { return read_file(f.dir.path() / "audio.json").value_or("(none)"); }
    // A folder in audio.json's place: every write fails.
    void block_audio_file() const {
        // The file has to go first, since a directory can't be created over it. Removing a path
        // that doesn't exist is not an error, so this also works before any write.
        std::filesystem::remove(f.dir.path() / "audio.json");
        std::filesystem::create_directory(f.dir.path() / "audio.json");
    }
    // The settings in memory, as opposed to audio_file(), which reads the copy on disk. Tests
    // compare the two separately because a failed write can leave them different.
    std::string stored() const { return audio_settings_to_json(f.audio.get()); }
    TelephonyFixture f;
};

// A missing engine is not an error here: the saved devices are still reported, even though neither
// is in the lists.
TEST_F(AudioCommandsTest, WithoutAnEngineOnlyTheSystemDefaultIsListed) {
    EXPECT_EQ(audio_reply_to_json(get_audio(f.ctx).value()),
              R"({"settings":{"input":"{mic}","output":"{spk}","echo_cancel":true,"volume":90},)"
              R"("inputs":[{"id":"default","name":"Predefinito di sistema"}],)"
              R"("outputs":[{"id":"default","name":"Predefinito di sistema"}]})");
}

TEST_F(AudioCommandsTest, TheEnginesDevicesAreNamedFromItsLog) {
    // The driver's name depends on the platform, so the listing and the log are built around it.
    const std::string driver(engine_audio_driver());
    // The listing holds the awkward cases: a "default" that must not appear twice, a driver that
    // must be left out, and {spk-1} given twice, which stays twice in the reply.
    const std::string listing = R"({"src":[{"driver":")" + driver +
                                R"(","devices":["default","{mic-1}","{mic-2}"]},{"driver":"other","devices":["{x}"]}],)"
                                R"("play":[{"driver":")" +
                                driver + R"(","devices":["{spk-1}","{spk-1}"]}]})";
    // A log line pairs a name with the id in its last parentheses. {mic-2} has no line and so is
    // shown by its id. The player line ends in \r\n, and the carriage return must not end up in
    // the name.
    ASSERT_TRUE(write_file_atomic(f.dir.path() / "engine.log",
                                  driver + "/device/src: Microfono USB ({mic-1})\n" + driver +
                                      "/device/play: Cuffie «Sala» ({spk-1})\r\nother/device/src: Altro ({x})\n"));
    // Atomic because the peer's handler reads it while the test body changes it.
    std::atomic<bool> refuse = false;
    EngineOnPeer engine(f, [&](const JsonValue&) { return refuse ? refusal("no") : ok_data(listing); });
    EXPECT_EQ(audio_reply_to_json(get_audio(f.ctx).value()),
              R"({"settings":{"input":"{mic}","output":"{spk}","echo_cancel":true,"volume":90},)"
              R"("inputs":[{"id":"default","name":"Predefinito di sistema"},{"id":"{mic-1}","name":"Microfono USB"},)"
              R"({"id":"{mic-2}","name":"{mic-2}"}],)"
              R"("outputs":[{"id":"default","name":"Predefinito di sistema"},{"id":"{spk-1}","name":"Cuffie «Sala»"},)"
              R"({"id":"{spk-1}","name":"Cuffie «Sala»"}]})");
    // The engine's own text, "no", is not passed on; a refused listing gives a fixed message. The
    // two lvdevices requests below show that the list is asked for again on each call.
    refuse = true;
    EXPECT_EQ(get_audio(f.ctx), std::unexpected(std::string("risposta del motore non valida")));
    EXPECT_EQ(engine.requests(), (Requests{"lvdevices", "lvdevices"}));
}

TEST_F(AudioCommandsTest, AChoiceIsCheckedStoredThenSentToTheEngine) {
    const std::string before = stored();
    // In each pair one side is valid and the other is not: an empty output, a tab in the input, a
    // C1 control character in the output. Both sides must therefore be checked, and before
    // anything is stored.
    for (const auto& [input, output] : {std::pair{"{mic-2}", ""}, std::pair{"a\tb", "{spk-2}"},
                                        std::pair{"{mic-2}", "x\u0085"}}) {
        EXPECT_EQ(set_audio(f.ctx, AudioSettings{input, output, false, 100}),
                  std::unexpected(std::string("Dispositivo audio non valido")))
            << input << " " << output;
    }
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(audio_file(), "(none)");

    // Without an engine only stored; the page's volume is ignored.
    ASSERT_TRUE(set_audio(f.ctx, AudioSettings{"{mic-2}", "default", false, 400}));
    // The volume is still the 90 set by the fixture, not the 400 passed in.
    EXPECT_EQ(stored(), R"({"input":"{mic-2}","output":"default","echo_cancel":false,"volume":90})");
    EXPECT_EQ(audio_file(),
              "{\n  \"input\": \"{mic-2}\",\n  \"output\": \"default\",\n  \"echo_cancel\": false,\n  \"volume\": 90\n}");

    const std::string driver(engine_audio_driver());
    std::atomic<bool> refuse_source = false;
    EngineOnPeer engine(f, [&](const JsonValue& r) {
        return refuse_source && r.at("command") == "ausrc" ? refusal(" dispositivo mancante ") : ok_data("");
    });
    // Echo cancellation alone changes both specifications: both are sent,
    // "default" included.
    ASSERT_TRUE(set_audio(f.ctx, AudioSettings{"{mic-2}", "default", true, 100}));
    // The expected specifications come from the same functions the command can use, so this fixes
    // which requests are sent and their order, source before player, but not the format of a
    // specification.
    const EngineAudio chosen{driver, "{mic-2}", "default", true};
    EXPECT_EQ(engine.requests(),
              (Requests{"ausrc " + source_device_spec(chosen), "auplay " + player_device_spec(chosen)}));

    // A refused source: its text, no player request, the choice kept.
    refuse_source = true;
    // The choice is stored before the engine is asked, so a refusal returns an error and yet
    // {mic-3} and {spk-3} remain. The count goes from two to three because only the source request
    // was sent.
    EXPECT_EQ(set_audio(f.ctx, AudioSettings{"{mic-3}", "{spk-3}", true, 100}),
              std::unexpected(std::string("dispositivo mancante")));
    EXPECT_EQ(engine.requests().size(), 3U);
    EXPECT_EQ(stored(), R"({"input":"{mic-3}","output":"{spk-3}","echo_cancel":true,"volume":90})");

    // A write that fails changes nothing and asks the engine nothing.
    block_audio_file();
    // The write to disk comes before both the state in memory and the engine, so when it fails the
    // settings still name the previous devices.
    EXPECT_EQ(set_audio(f.ctx, AudioSettings{"{mic-4}", "{spk-4}", true, 100}).error(), "Is a directory (os error 21)");
    EXPECT_EQ(stored(), R"({"input":"{mic-3}","output":"{spk-3}","echo_cancel":true,"volume":90})");
    EXPECT_EQ(engine.requests().size(), 3U);
}

TEST_F(AudioCommandsTest, TheVolumeMovesAlongTheLadder) {
    // The reply is the next step in the direction of delta. From 90, one up is 100 and one down is
    // 70; 100 with a delta of 50 stops at the top, 400. INT32_MIN checks that a huge step down
    // ends at 25 without overflowing. A stored 500 is reported as it is with delta 0, and one step
    // down brings it to 400.
    const struct {
        std::uint32_t stored;
        std::int32_t delta;
        std::uint32_t reply;
        bool sent;  // a request (and a write) happens
    } cases[] = {
        {90, 0, 90, false},   // read only: left off the ladder
        {90, 1, 100, true},   {90, -1, 70, true},    {100, 50, 400, true},
        {400, 1, 400, false}, {25, -1, 25, false},   {500, 0, 500, false},
        {500, -1, 400, true}, {400, INT32_MIN, 25, true},
    };
    // The engine answers with the volume it was sent, which is how it confirms the change.
    EngineOnPeer engine(f, [](const JsonValue& r) { return ok_data(r.at("params").get<std::string>()); });
    std::size_t requests = 0;
    for (const auto& c : cases) {
        f.audio.set(AudioSettings{"default", "default", true, c.stored});
        // Removing the file on each pass makes "(none)" below mean that this very row wrote
        // nothing.
        std::filesystem::remove(f.dir.path() / "audio.json");
        const auto view = change_volume(f.ctx, c.delta);
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ(volume_reply_to_json(*view), R"({"percent":)" + std::to_string(c.reply) + R"(,"min":25,"max":400})")
            << c.stored << " " << c.delta;
        EXPECT_EQ(f.audio.get().volume, c.reply);
        if (c.sent) {
            // The peer's list grows across the rows, so it is compared with a running count and
            // not with one.
            ++requests;
            ASSERT_EQ(engine.requests().size(), requests) << c.stored << " " << c.delta;
            EXPECT_EQ(engine.requests().back(), "lvvolume " + std::to_string(c.reply));
            EXPECT_NE(audio_file().find("\"volume\": " + std::to_string(c.reply)), std::string::npos) << audio_file();
        } else {
            EXPECT_EQ(engine.requests().size(), requests) << c.stored << " " << c.delta;
            EXPECT_EQ(audio_file(), "(none)");
        }
    }
}

TEST_F(AudioCommandsTest, AVolumeTheEngineDoesNotTakeIsNotStored) {
    std::atomic<bool> refuse = false;
    EngineOnPeer engine(f, [&](const JsonValue& r) {
        return refuse ? refusal("volume non valido") : ok_data(r.at("params").get<std::string>());
    });
    // With this status the change is turned down before any request is made: the list checked
    // further down holds a single lvvolume, from the later attempt.
    f.engine_status.set(JsonValue{{"type", "ENGINE_OUTDATED"}, {"param", engine_outdated_text}});
    EXPECT_EQ(change_volume(f.ctx, 1),
              std::unexpected(std::string(
                  "Volume non disponibile: il motore telefonico installato è di una versione precedente di "
                  "Solvani (l'aggiornamento non ha potuto sostituirlo). Chiudi Solvani con «Esci» "
                  "dall'icona vicino all'orologio e installa di nuovo l'ultima versione")));
    // A delta of 0 reads the stored value and needs nothing from the engine, so the outdated
    // status does not matter.
    EXPECT_EQ(change_volume(f.ctx, 0).value().percent, 90U);  // reading still works

    f.engine_status.set(JsonValue{{"type", "ENGINE_READY"}});
    refuse = true;
    EXPECT_EQ(change_volume(f.ctx, 1),
              std::unexpected(std::string("il motore non ha cambiato il volume: volume non valido")));
    // The engine is asked first, so its refusal leaves both the state in memory and the file as
    // they were.
    EXPECT_EQ(f.audio.get().volume, 90U);
    EXPECT_EQ(engine.requests(), Requests{"lvvolume 100"});
    EXPECT_EQ(audio_file(), "(none)");

    // A write that fails after the engine took it: the engine and the state
    // have the new volume.
    refuse = false;
    block_audio_file();
    // The order here is engine, memory, file, whereas the device choice is written to the file
    // first. The caller gets an error although the new volume is already in use; going back to 90
    // in memory would disagree with what the engine plays.
    EXPECT_EQ(change_volume(f.ctx, 1).error(), "Is a directory (os error 21)");
    EXPECT_EQ(f.audio.get().volume, 100U);
    EXPECT_EQ(engine.requests().back(), "lvvolume 100");
}

}  // namespace
}  // namespace solvani
