// The backup through solvani-headless and the stand-in engine: the dialogs
// as the desktop sees them, the engine brought in line by a restore, and the
// refusal while a call is in progress.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "headless_phone.hpp"
#include "json/json_writer.hpp"
#include "test_support/files.hpp"
#include "test_support/wav_files.hpp"
#include "text/base64.hpp"

namespace solvani {
namespace {

// Builds a JSON string literal, quotes included. A Windows path holds backslashes, which must be
// escaped both when the path is pasted into a dialog answer and when it is compared with a reply.
std::string quoted_path(const std::filesystem::path& p) {
    std::string out;
    append_json_string(out, p.string());
    return out;
}

// Both arguments are pasted in as raw JSON. `accounts` must be a whole value, while `more` follows
// the keys object directly and so must be empty or begin with its own comma, as in
// `,"audio":{...}`. The doubled braces are fmt's escapes for single ones.
std::string backup_text(std::string_view accounts, std::string_view more = "") {
    return fmt::format(R"({{"format":"solvani-backup","version":1,"app_version":"0.6.3","created_at":1766300000,)"
                       R"("device":"UFFICIO-07","accounts":{},"keys":{{"count":8}}{}}})",
                       accounts, more);
}

// A program folder with the shipped tune, which a restore without hold
// music hands back to the engine.
class ProgramFolder {
public:
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // write is reported with EXPECT. The folders must exist before the file is written into them.
    ProgramFolder() {
        std::filesystem::create_directories(dir_.path() / "resources" / "sounds");
        EXPECT_TRUE(write_file_atomic(dir_.path() / "resources" / "sounds" / "moh.wav",
                                      wav_bytes(1, 1, 16000, 16, pcm16_bytes({0, 0, 0, 0}))));
    }
    std::vector<std::string> args() const { return {"--resources", dir_.path().string()}; }

private:
    TempDir dir_;
};

// A request without arguments has no space: find then gives npos and substr keeps the whole text.
// "lvvolume 70" becomes "lvvolume", "uadelall" stays as it is.
std::string command_of(const std::string& request) { return request.substr(0, request.find(' ')); }

TEST(HeadlessBackup, DialogsAsTheDesktopSeesThem) {
    HeadlessPhone phone;
    phone.store_accounts({account("0a1b2c3d", "Ufficio", "201", "pbx.example")});
    // Noon UTC: the same date in every zone the tests run in.
    phone.start(R"({"silent_registration":true})", {"--dialog-lines", "on", "--clock", "1798718400"});
    const auto out = phone.data() / "out";
    std::filesystem::create_directories(out);

    // The answer is queued before the command that opens the dialog. It has no extension on
    // purpose: the reply below must name backup.solvani.
    ASSERT_TRUE(phone.answer_dialog(quoted_path(out / "backup")));
    // Sent without waiting for the reply, so that the dialog line can be read first and the reply
    // picked up later by its id.
    const int saved = phone.send("backup_export");
    EXPECT_EQ(phone.await_prefix(R"({"desktop":"dialog")"),
              R"({"desktop":"dialog","op":"save","title":"Salva il backup della configurazione",)"
              R"("name":"Backup Solvani 2026-12-31.solvani",)"
              R"("filters":[{"name":"Backup di Solvani","extensions":["solvani"]}]})");
    EXPECT_EQ(phone.reply(saved), "ok " + quoted_path(out / "backup.solvani"));
    EXPECT_NE(slurp(out / "backup.solvani").find(R"("created_at": 1798718400,)"), std::string::npos);

    ASSERT_TRUE(phone.answer_dialog(quoted_path(out / "backup.solvani")));
    const int opened = phone.send("backup_open");
    EXPECT_EQ(phone.await_prefix(R"({"desktop":"dialog")"),
              R"({"desktop":"dialog","op":"open","title":"Ripristina una configurazione","name":"",)"
              R"("filters":[{"name":"Backup di Solvani","extensions":["solvani","json"]}]})");
    const std::string preview = phone.reply(opened);
    // Only the tail of the preview is compared. The j delimiter is needed because the text itself
    // holds a parenthesis followed by a quote, which would end a plain raw string.
    EXPECT_TRUE(preview.ends_with(R"j("accounts":["Ufficio (sip:201@pbx.example)"],"contacts":0,"keys":0,)j"
                                  R"("key_count":16,"history":0,"moh":null,"forward":null})"))
        << preview;
    // No answer is queued for this dialog, and the command replies null instead of an error.
    EXPECT_EQ(phone.call("backup_open"), "ok null");
}

TEST(HeadlessBackup, ARestoreBringsTheRunningEngineInLine) {
    HeadlessPhone phone;
    phone.start(R"({"silent_registration":true})");
    const auto file = phone.data() / "in.solvani";
    const std::string wav = wav_bytes(1, 1, 16000, 16, pcm16_bytes({1, 2, 3, 4}));
    // The three accounts differ on purpose. The first has a label, the second is disabled, the
    // third has no label. None has a password, so the restore must ask for "Casa" and for "201",
    // the username standing in for the label, and leave out the disabled 301.
    ASSERT_TRUE(write_file_atomic(
        file, backup_text(R"({"list":[{"id":"0000000a","label":"Casa","display_name":"","username":"300","domain":"casa.example"},)"
                          R"({"id":"0000000b","enabled":false,"display_name":"","username":"301","domain":"casa.example"},)"
                          R"({"id":"0000000c","display_name":"","username":"201","domain":"pbx.example"}]})",
                          R"(,"audio":{"echo_cancel":false,"volume":60},"moh":{"name":"Attesa.wav","secs":0.5,"wav":")" +
                              base64_encode(wav) + R"("})")));
    ASSERT_TRUE(phone.answer_dialog(quoted_path(file)));
    // The restore works on the backup opened here. The brace in the prefix tells a preview from
    // "ok null".
    ASSERT_TRUE(phone.call("backup_open").starts_with("ok {"));

    // Marks the end of the start-up requests, so that the slice below holds what the restore
    // caused.
    const std::size_t before = phone.requests().size();
    EXPECT_EQ(phone.call("backup_restore"),
              R"(ok {"accounts":3,"need_password":["Casa","201"],"contacts":0,"history_added":0})");
    const Lines all = phone.requests();
    Lines sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    Lines commands;
    for (const auto& r : sent) commands.push_back(command_of(r));
    // Hold music, audio devices and volume come first, then the watches and the old accounts are
    // removed, then lvua runs twice: three accounts are restored, but one is disabled.
    const Lines expected = {"lvmohfile", "ausrc", "auplay", "lvvolume", "lvunwatch", "uadelall", "lvua", "lvua"};
    // Must be fatal: the iterator arithmetic and the indexes below would run past the end of a
    // shorter list. Requests after the eighth are left free.
    ASSERT_GE(commands.size(), expected.size()) << fmt::format("{}", fmt::join(sent, "\n"));
    EXPECT_EQ(Lines(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
        << fmt::format("{}", fmt::join(sent, "\n"));
    // The backup's volume of 60 reaches the engine as 70, so the two values must not be expected
    // to match.
    EXPECT_EQ(sent[3], "lvvolume 70");
    EXPECT_EQ(sent[4], "lvunwatch *");
}

TEST(HeadlessBackup, RefusedWhileACallIsInProgress) {
    HeadlessPhone phone;
    ProgramFolder program;
    phone.store_accounts({account("0000000b", "Ufficio", "201", "pbx.example")});
    phone.start(R"({"silent_registration":true})", program.args());
    const auto file = phone.data() / "in.solvani";
    // The raw string is just an empty object: a backup without an account list, which restores as
    // zero accounts.
    ASSERT_TRUE(write_file_atomic(file, backup_text(R"({})")));
    ASSERT_TRUE(phone.answer_dialog(quoted_path(file)));
    // Opened before the call starts, so that the restore is the step that gets refused.
    ASSERT_TRUE(phone.call("backup_open").starts_with("ok {"));

    const auto event = [](std::string_view fields) {
        return fmt::format(R"({{"send":{{"event":true,"class":"call","id":"in1","direction":"incoming",)"
                           R"("accountaor":"sip:201@pbx.example",{}}}}})",
                           fields);
    };
    ASSERT_EQ(phone.inject(event(R"("type":"CALL_INCOMING")")), R"({"ok":true})");
    // The restore must not overtake the call: once the event is out, the program knows of it.
    ASSERT_TRUE(phone.await_prefix(R"({"event":"sip-event","payload":{"accountaor":"sip:201@pbx.example","class":"call")"));
    EXPECT_EQ(phone.call("backup_restore"), R"(err "Termina le chiamate in corso prima di ripristinare la configurazione")");
    ASSERT_EQ(phone.inject(event(R"("type":"CALL_CLOSED","param":"")")), R"({"ok":true})");
    // Shows that the close has been handled; a restore sent earlier could still be refused.
    ASSERT_TRUE(phone.await_prefix(R"({"event":"history-updated")"));
    // Works without opening the file again: the refusal kept the chosen backup. The successful
    // restore then uses it up, and the next one is told to choose a file first.
    EXPECT_EQ(phone.call("backup_restore"), R"(ok {"accounts":0,"need_password":[],"contacts":0,"history_added":0})");
    EXPECT_EQ(phone.call("backup_restore"), R"(err "Scegli prima il file di backup")");
}

}  // namespace
}  // namespace solvani
