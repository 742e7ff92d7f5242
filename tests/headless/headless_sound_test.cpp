// Hold music, audio devices and the volume through solvani-headless and the
// stand-in engine, with audio files made by ffmpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include <fmt/format.h>

#include "engine/engine_commands.hpp"
#include "headless_phone.hpp"
#include "json/json_writer.hpp"
#include "platform/atomic_file.hpp"
#include "platform/engine_platform.hpp"
#include "telephony/audio_files.hpp"
#include "telephony/moh_preview.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

// The whole `moh_status` reply while no file of the user's is installed. The first test expects it
// both before a choice and after `moh_reset`, so a reset has to bring back the empty name and the
// length 0.0 as well as the flag.
const std::string builtin_status = R"(ok {"custom":false,"name":"","secs":0.0,"truncated":false})";
// The complete dialog line, compared for equality in `start_choosing`, so a changed title, filter
// text or extension order makes every choice fail. The first piece needs the delimiter `j` because
// its text contains `)"` after M4A, which would end a plain raw string.
const std::string moh_dialog =
    R"j({"desktop":"dialog","op":"open","title":"Musica di attesa","name":"","filters":[{"name":"Audio (MP3, WAV, FLAC, OGG, M4A)",)j"
    R"("extensions":["mp3","wav","flac","ogg","oga","m4a","aac"]}]})";

// Returns `text` as a quoted JSON string, made with the program's own writer, so expected replies
// carry the same escaping as the host's.
std::string json_text(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

// The headless program with its dialogs printed and the shipped tune in a
// resource folder of its own.
class SoundPhone {
public:
    // The folder has to exist before `make_audio` writes into it, and the tune has to be there
    // before `start` hands the folder to the host. It is a two-second tone, so its preview is
    // quick to compute.
    SoundPhone() {
        std::filesystem::create_directories(program_.path() / "resources" / "sounds");
        (void)make_audio(program_.path() / "resources" / "sounds", "moh.wav",
                         {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=16000:duration=2", "-c:a", "pcm_s16le"});
    }
    std::filesystem::path data() const { return phone_.data(); }
    std::filesystem::path engine_folder() const { return phone_.engine_folder(); }
    std::filesystem::path tune() const { return program_.path() / "resources" / "sounds" / "moh.wav"; }

    void start(std::string_view scenario = {}) {
        phone_.start(scenario, {"--resources", program_.path().string(), "--dialog-lines", "on"});
    }
    // Ends the session by closing the host's input and waits for the process, so the files it
    // leaves can be compared afterwards. An exit code other than 0 fails the test.
    void stop() {
        phone_.host().close_stdin();
        EXPECT_EQ(phone_.host().wait_exit(), 0);
    }
    std::string call(std::string_view cmd, std::string_view args = "{}") { return phone_.call(cmd, args); }

    // Answers the next dialog with `path` (none: cancelled), then chooses hold
    // music; the dialog line must come before the reply.
    std::string choose(const std::optional<std::filesystem::path>& path) {
        // Without the expected dialog there is no id to wait for; the text returned here equals no
        // real reply, so the caller's comparison fails instead of waiting.
        const auto id = start_choosing(path);
        if (!id) return "(no dialog)";
        // A conversion of minutes of music is slow under the sanitizers.
        return phone_.reply(*id, std::chrono::seconds(120));
    }
    // The same up to the dialog line; the command's id.
    std::optional<int> start_choosing(const std::optional<std::filesystem::path>& path) {
        // The first dialog gets id 1001, the second 1002, so an answer to a harness line cannot be
        // taken for the reply to a command.
        const int dialog_id = 1000 + ++dialogs_;  // apart from the commands' ids
        // The answer is queued before the command is sent, so the dialog finds it when it opens. A
        // missing path becomes JSON `null`, which stands for a cancelled dialog; the doubled
        // braces are literal ones for `fmt::format`.
        phone_.host().send(fmt::format(R"({{"id":{},"harness":"dialog","answer":{}}})", dialog_id,
                                       path ? json_text(path->string()) : "null"));
        if (phone_.reply(dialog_id) != "ok null") return std::nullopt;
        const int id = phone_.send("moh_choose");
        // Waits for a line by its prefix, then compares the whole line, so a dialog with other
        // contents gives no id rather than a pass.
        if (phone_.await_prefix(R"({"desktop":"dialog")") != moh_dialog) return std::nullopt;
        return id;
    }

    // The space after the command keeps a longer command name with the same beginning out of the
    // result. Lines keep the order of the requests, so `back()` is the latest one.
    Lines requests_of(std::string_view command) const {
        return starting_with(phone_.requests(), std::string(command) + " ");
    }
    // The custom hold-music files of the engine folder.
    Lines custom_files() const {
        Lines out;
        for (const auto& e : std::filesystem::directory_iterator(engine_folder())) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("moh-custom-")) out.push_back(name);
        }
        // A directory iterator gives no fixed order; sorting makes two listings comparable.
        std::ranges::sort(out);
        return out;
    }

private:
    // Declared before `phone_` and so destroyed after it: the resource folder outlasts the phone
    // that was pointed at it.
    TempDir program_;
    HeadlessPhone phone_;
    int dialogs_ = 0;
};

// The whole name must match, and the second number is optional: `moh-custom-12.wav` and
// `moh-custom-12-1.wav` pass, `moh-custom-.wav` does not.
bool is_custom_name(const std::string& name) {
    return std::regex_match(name, std::regex(R"(moh-custom-[0-9]+(-[0-9]+)?\.wav)"));
}

TEST(HeadlessSound, HoldMusicIsChosenPreviewedAndReset) {
    SoundPhone phone;
    const TempDir files;
    const auto long_file = make_audio(files.path(), "Attesa lunga.flac", sine_source(16000, 420.0));
    const auto short_file = make_audio(files.path(), "breve.mp3", sine_source(44100, 3.0));
    phone.start();
    // Computed here with the program's own preview function and the same limit of 30, so the
    // comparison shows which file the host previews, not whether the encoding is right.
    const std::string tune_url = "ok " + json_text(moh_preview_wav(phone.tune(), 30).value());
    EXPECT_EQ(phone.call("moh_status"), builtin_status);
    EXPECT_EQ(phone.call("moh_preview"), tune_url);

    // Cancelled: null, nothing changes.
    EXPECT_EQ(phone.choose(std::nullopt), "ok null");
    EXPECT_FALSE(std::filesystem::exists(phone.data() / "moh.json"));
    EXPECT_EQ(phone.custom_files(), Lines{});

    // Seven minutes: the first five are kept.
    EXPECT_EQ(phone.choose(long_file), R"(ok {"custom":true,"name":"Attesa lunga.flac","secs":300.0,"truncated":true})");
    const Lines first = phone.custom_files();
    // An assertion rather than an expectation, because `first[0]` is read right after it.
    ASSERT_EQ(first.size(), 1U);
    EXPECT_TRUE(is_custom_name(first[0])) << first[0];
    EXPECT_EQ(phone.requests_of("lvmohfile"), Lines{"lvmohfile " + first[0]});
    // The saved settings hold the engine's file name, the name the user saw and the length kept,
    // but not whether the file was cut.
    EXPECT_EQ(slurp(phone.data() / "moh.json"), "{\n  \"file\": \"" + first[0] +
                                                    "\",\n  \"name\": \"Attesa lunga.flac\",\n  \"secs\": 300.0\n}");
    // `truncated` belongs to the reply of the choice alone: the same music, cut from 420 to 300
    // seconds, is reported with false here.
    EXPECT_EQ(phone.call("moh_status"), R"(ok {"custom":true,"name":"Attesa lunga.flac","secs":300.0,"truncated":false})");
    EXPECT_EQ(phone.call("moh_preview"),
              "ok " + json_text(moh_preview_wav(phone.engine_folder() / first[0], 30).value()));

    // Another file replaces it (possibly within the same second).
    const std::string chosen = phone.choose(short_file);
    // The text stops before the digits of the length, since an MP3 made from three seconds of
    // sound need not last exactly 3.0.
    EXPECT_TRUE(chosen.starts_with(R"(ok {"custom":true,"name":"breve.mp3","secs":)")) << chosen;
    const Lines second = phone.custom_files();
    ASSERT_EQ(second.size(), 1U);
    // The replacement gets a name of its own and the earlier file is gone, so the folder holds one
    // custom file and the engine is told a name it has not had before.
    EXPECT_NE(second[0], first[0]);
    EXPECT_EQ(phone.requests_of("lvmohfile").back(), "lvmohfile " + second[0]);

    EXPECT_EQ(phone.call("moh_reset"), "ok null");
    // A reset sends the engine back to the shipped tune by name and removes both the custom file
    // and `moh.json`.
    EXPECT_EQ(phone.requests_of("lvmohfile").back(), "lvmohfile moh.wav");
    EXPECT_EQ(phone.custom_files(), Lines{});
    EXPECT_FALSE(std::filesystem::exists(phone.data() / "moh.json"));
    EXPECT_EQ(phone.call("moh_status"), builtin_status);
    EXPECT_EQ(phone.call("moh_preview"), tune_url);

    // A file that is no audio: its text, nothing changes.
    ASSERT_TRUE(write_file_atomic(files.path() / "note.mp3", "solo testo"));
    const std::string refused = phone.choose(files.path() / "note.mp3");
    EXPECT_TRUE(refused.starts_with(R"(err "formato audio non riconosciuto o non supportato ()")) << refused;
    EXPECT_EQ(phone.custom_files(), Lines{});
    phone.stop();
}

// A device that never ends behind an MP3 name and a FIFO that nobody writes
// to are refused at once; a sparse file of zeros, which the decoder would
// scan for long, does not hold up the exit.
TEST(HeadlessSound, HostileFilesHoldNeitherTheCommandNorTheExit) {
    using Clock = std::chrono::steady_clock;
    SoundPhone phone;
    const TempDir files;
    phone.start();
    // The device link and the FIFO are tried only where the platform has FIFOs; the sparse file
    // below is tried everywhere.
    if (have_fifos) {
        std::filesystem::create_symlink("/dev/zero", files.path() / "zero.mp3");
        ASSERT_TRUE(make_fifo(files.path() / "fifo.mp3"));
        for (const char* name : {"zero.mp3", "fifo.mp3"}) {
            const auto asked = Clock::now();
            EXPECT_EQ(phone.choose(files.path() / name), R"j(err "file non leggibile: Invalid argument (os error 22)")j")
                << name;
            // `choose` itself would wait up to 120 seconds, so this bound is what catches a
            // refusal that comes late.
            EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10)) << name;
        }
        EXPECT_EQ(phone.custom_files(), Lines{});
    }
    const auto zeros = files.path() / "zeros.mp3";
    // `resize_file` needs an existing file, so an empty one is written first and then grown to
    // 2^30 bytes, which is 1 GiB.
    ASSERT_TRUE(write_file_atomic(zeros, ""));
    std::filesystem::resize_file(zeros, std::uint64_t{1} << 30);
    // Waits for the dialog line only, not for the reply, so the exit is asked for while the
    // command may still be at work.
    ASSERT_TRUE(phone.start_choosing(zeros));
    const auto quit = Clock::now();
    phone.stop();
    EXPECT_LT(Clock::now() - quit, std::chrono::seconds(4));
}

// The engine of the second session refuses every hold-music file.
TEST(HeadlessSound, ARefusedInstallKeepsThePreviousMusic) {
    SoundPhone phone;
    const TempDir files;
    const auto first = make_audio(files.path(), "prima.wav", sine_source(16000, 2.0));
    const auto second = make_audio(files.path(), "seconda.ogg", sine_source(22050, 2.0));
    phone.start();
    const std::string installed_status = phone.choose(first);
    // Accepts a length such as 1.99 or 1.995, but not 2.0. The full reply is kept, to be compared
    // with the status of the next session.
    ASSERT_TRUE(installed_status.starts_with(R"(ok {"custom":true,"name":"prima.wav","secs":1.99)")) << installed_status;
    const Lines installed = phone.custom_files();
    ASSERT_EQ(installed.size(), 1U);
    const std::string settings = slurp(phone.data() / "moh.json");
    // The bytes are kept as well as the name, so a file overwritten under its old name would show
    // up below.
    const std::string music = slurp(phone.engine_folder() / installed[0]);
    phone.stop();

    // The refusal text has a blank at each end; the expected error shows it trimmed.
    phone.start(R"({"refuse":{"lvmohfile":" formato non gradito "}})");
    EXPECT_EQ(phone.choose(second), R"(err "Il motore non ha accettato la musica: formato non gradito")");
    EXPECT_EQ(phone.custom_files(), installed);
    EXPECT_EQ(slurp(phone.engine_folder() / installed[0]), music);
    EXPECT_EQ(slurp(phone.data() / "moh.json"), settings);
    EXPECT_EQ(phone.call("moh_status"), installed_status);
    phone.stop();
}

TEST(HeadlessSound, DevicesChoiceAndVolumeReachTheEngine) {
    SoundPhone phone;
    const std::string driver(engine_audio_driver());
    std::filesystem::create_directories(phone.data());
    // Written before the start, so the session begins with these settings and volume 90.
    ASSERT_TRUE(write_file_atomic(phone.data() / "audio.json",
                                  R"({"input":"default","output":"default","echo_cancel":true,"volume":90})"));
    // `{0}` is the platform's driver name and doubled braces become single ones, so `{{mic-1}}`
    // reaches the engine as `{mic-1}`. The device of the driver `altro` must not appear in the
    // lists. `{mic-2}` has no line that names it, so its id serves as its name.
    phone.start(fmt::format(
        R"({{"devices":{{"src":[{{"driver":"{0}","devices":["default","{{mic-1}}","{{mic-2}}"]}},{{"driver":"altro","devices":["{{x}}"]}}],)"
        R"("play":[{{"driver":"{0}","devices":["default","{{spk-1}}"]}}]}},)"
        R"j("device_lines":["{0}/device/src: Microfono USB ({{mic-1}})","{0}/device/play: Cuffie «Sala» ({{spk-1}})"]}})j",
        driver));
    EXPECT_EQ(phone.call("get_audio"),
              R"(ok {"settings":{"input":"default","output":"default","echo_cancel":true,"volume":90},)"
              R"("inputs":[{"id":"default","name":"Predefinito di sistema"},{"id":"{mic-1}","name":"Microfono USB"},)"
              R"({"id":"{mic-2}","name":"{mic-2}"}],)"
              R"("outputs":[{"id":"default","name":"Predefinito di sistema"},{"id":"{spk-1}","name":"Cuffie «Sala»"}]})");

    // Counted first because the start may already have sent such requests; only the growth by one
    // is checked.
    const std::size_t sources = phone.requests_of("ausrc").size();
    // The 400 in these settings has no effect: the volume read below is still 90, since it changes
    // through `change_volume`.
    EXPECT_EQ(phone.call("set_audio", R"({"settings":{"input":"{mic-1}","output":"default","echo_cancel":false,"volume":400}})"),
              "ok null");
    const EngineAudio chosen{driver, "{mic-1}", "default", false};
    EXPECT_EQ(phone.requests_of("ausrc").size(), sources + 1);
    EXPECT_EQ(phone.requests_of("ausrc").back(), "ausrc " + source_device_spec(chosen));
    EXPECT_EQ(phone.requests_of("auplay").back(), "auplay " + player_device_spec(chosen));
    EXPECT_EQ(phone.call("set_audio", R"({"settings":{"input":"{mic-1}","output":"","echo_cancel":false}})"),
              R"(err "Dispositivo audio non valido")");

    const std::size_t volumes = phone.requests_of("lvvolume").size();
    // A delta of 0 only reads the volume and sends nothing to the engine.
    EXPECT_EQ(phone.call("change_volume", R"({"delta":0})"), R"(ok {"percent":90,"min":25,"max":400})");
    EXPECT_EQ(phone.requests_of("lvvolume").size(), volumes);
    EXPECT_EQ(phone.call("change_volume", R"({"delta":1})"), R"(ok {"percent":100,"min":25,"max":400})");
    // Eight steps up from 100 end at the maximum of 400. The next step leaves it there and sends
    // no request, so just two volumes reach the engine.
    EXPECT_EQ(phone.call("change_volume", R"({"delta":8})"), R"(ok {"percent":400,"min":25,"max":400})");
    EXPECT_EQ(phone.call("change_volume", R"({"delta":1})"), R"(ok {"percent":400,"min":25,"max":400})");
    const Lines sent = phone.requests_of("lvvolume");
    EXPECT_EQ(Lines(sent.begin() + static_cast<std::ptrdiff_t>(volumes), sent.end()),
              (Lines{"lvvolume 100", "lvvolume 400"}));
    EXPECT_EQ(slurp(phone.data() / "audio.json"),
              "{\n  \"input\": \"{mic-1}\",\n  \"output\": \"default\",\n  \"echo_cancel\": false,\n  \"volume\": 400\n}");
    phone.stop();

    // An engine too old for the volume.
    phone.start(R"({"version":"1"})");
    EXPECT_EQ(phone.call("change_volume", R"({"delta":-1})"),
              R"(err "Volume non disponibile: il motore telefonico installato è di una versione precedente di Solvani )"
              R"((l'aggiornamento non ha potuto sostituirlo). Chiudi Solvani con «Esci» dall'icona vicino all'orologio )"
              R"(e installa di nuovo l'ultima versione")");
    // Reading still works with the old engine: the percentage comes from what the earlier session
    // saved.
    EXPECT_EQ(phone.call("change_volume", R"({"delta":0})"), R"(ok {"percent":400,"min":25,"max":400})");
    phone.stop();
}

}  // namespace
}  // namespace solvani
