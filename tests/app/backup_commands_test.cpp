/*
 * Tests writing a backup and opening one for preview. The export tests fill a data folder before
 * the state is built, then compare the document with a stored golden file or follow the command
 * through its save dialog, including writes that fail and a document that is too large. The
 * opening test feeds several files to the open command in turn and watches which one is left
 * pending in the application state. Clock, computer name and dialog answers are set by the tests,
 * so that the results are the same on each run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "account/account_store.hpp"
#include "app/backup_commands.hpp"
#include "app/history_commands.hpp"
#include "history/history_export.hpp"
#include "json/json_writer.hpp"
#include "platform/path_utf8.hpp"
#include "backup_fixture.hpp"
#include "platform/atomic_file.hpp"
#include "support/backup_build.hpp"
#include "telephony/telephony_context.hpp"
#include "test_support/environment.hpp"
#include "test_support/files.hpp"
#include "test_support/wav_files.hpp"
#include "text/base64.hpp"

namespace solvani {
namespace {

const std::filesystem::path fixtures = std::filesystem::path(SOLVANI_TEST_FIXTURES) / "backup";
constexpr const char* custom_moh = "moh-custom-1766000000.wav";

// The samples include both ends of the 16-bit range, so a conversion that clips or rescales would
// change the bytes compared later.
std::string engine_wav() { return wav_bytes(1, 1, 16000, 16, pcm16_bytes({0, 1000, -1000, 32767, -32768, 7, 8, 9})); }

// Runs as the prepare step of BackupApp, on a folder that already exists: the recursive copy then
// puts the fixture's content straight into it. The hold music is generated rather than stored with
// the fixture.
void copy_export_fixture(const std::filesystem::path& data) {
    std::filesystem::copy(fixtures / "export_data", data, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(data / "engine");
    ASSERT_TRUE(write_file_atomic(data / "engine" / custom_moh, engine_wav()));
}

// A path as the reply's JSON string (Windows paths hold backslashes).
std::string json_path(const std::filesystem::path& path) {
    std::string out;
    append_json_string(out, path_utf8(path));
    return out;
}

// Sets COMPUTERNAME for one scope and puts the earlier situation back, including the case where
// the variable was not set at all. The environment belongs to the whole process, so tests sharing
// it must not run in parallel threads.
class ComputerName {
public:
    explicit ComputerName(const char* value) {
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after the variable is changed.
        if (const char* v = std::getenv("COMPUTERNAME")) saved_ = v;
        set_env("COMPUTERNAME", value);
    }
    ~ComputerName() {
        if (saved_) set_env("COMPUTERNAME", *saved_); else unset_env("COMPUTERNAME");
    }

private:
    std::optional<std::string> saved_;
};

TEST(BackupExport, GoldenDocumentFromTheStateAndNoPassword) {
    // Has to be in place before the backup is built, since the document carries this name as its
    // device.
    ComputerName name("UFFICIO-07");
    BackupApp f(copy_export_fixture);
    AccountConfig office;
    office.username = "201";
    office.domain = "pbx.example.it";
    // A password is stored for an account so that the search at the end of this part would find it
    // if the export ever wrote it out.
    ASSERT_TRUE(store_password(*f.credentials, office, "Segreto-7781"));

    // The creation time is passed in, as a document stamped with the current time could not equal
    // the golden file.
    auto backup = build_backup_at(f.ctx(), 1766300000);
    ASSERT_TRUE(backup) << backup.error();
    const std::string text = write_backup_json(*backup);
    EXPECT_EQ(text, slurp(fixtures / "export.solvani"));
    ASSERT_TRUE(backup->moh);
    // Decoding must give back the WAV byte for byte, not merely something playable.
    EXPECT_EQ(decode_backup_moh(*backup->moh).value(), engine_wav());
    EXPECT_EQ(text.find("Segreto-7781"), std::string::npos);

    // Without accounts, contacts, history or hold music.
    BackupApp empty;
    auto bare = build_backup_at(empty.ctx(), 5);
    ASSERT_TRUE(bare);
    const std::string bare_text = write_backup_json(*bare);
    EXPECT_NE(bare_text.find(R"("accounts": {
    "list": [],
    "default": null
  },
  "contacts": [],)"), std::string::npos) << bare_text;
    EXPECT_TRUE(bare_text.ends_with("\"moh\": null,\n  \"history\": []\n}"));
}

TEST(BackupExport, DialogNameExtensionAndFailures) {
    BackupApp f(copy_export_fixture);
    // Noon UTC: the same date in every zone the tests run in.
    f.ctx().clock = [] { return std::uint64_t{1798718400}; };  // 2026-12-31 12:00 UTC
    const auto out = f.data() / "out";
    std::filesystem::create_directories(out);
    // Closed: null and nothing written.
    EXPECT_EQ(f.call("backup_export", "{}"), ok("null"));
    ASSERT_EQ(f.desktop.dialogs().size(), 1u);
    EXPECT_EQ(f.desktop.dialogs()[0],
              "save Salva il backup della configurazione | Backup Solvani 2026-12-31.solvani");
    EXPECT_TRUE(std::filesystem::is_empty(out));

    f.desktop.answer_dialog(out / "backup");
    // A name without extension gets ".solvani", while the ".json" chosen next is kept as it is.
    EXPECT_EQ(f.call("backup_export", "{}"), ok(json_path(out / "backup.solvani")));
    f.desktop.answer_dialog(out / "backup.json");
    EXPECT_EQ(f.call("backup_export", "{}"), ok(json_path(out / "backup.json")));
    const auto saved = parse_backup(slurp(out / "backup.json"), validate_key_panel);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->created_at, 1798718400u);
    // The clock and the data are the same for both exports, so the extension must affect the name
    // only.
    EXPECT_EQ(slurp(out / "backup.json"), slurp(out / "backup.solvani"));

    // A write that fails keeps the file that was there and leaves no temporary file.
    ASSERT_TRUE(write_file_atomic(out / "kept.solvani", "earlier"));
    // A folder occupies the name of the temporary file, so the write fails before it can touch the
    // target.
    std::filesystem::create_directories(out / "kept.solvani.tmp");
    f.desktop.answer_dialog(out / "kept.solvani");
    EXPECT_FALSE(f.call("backup_export", "{}").ok);
    EXPECT_EQ(slurp(out / "kept.solvani"), "earlier");
    // Here the temporary file can be written, but a file cannot replace a folder that is not
    // empty. The failure comes at the last step, and the temporary file must be gone afterwards.
    std::filesystem::create_directories(out / "folder.solvani" / "inside");
    f.desktop.answer_dialog(out / "folder.solvani");
    EXPECT_FALSE(f.call("backup_export", "{}").ok);
    EXPECT_FALSE(std::filesystem::exists(out / "folder.solvani.tmp"));

#ifndef _WIN32
    // Hold music that cannot be read fails before any dialog.
    const std::size_t shown = f.desktop.dialogs().size();
    // A regular file that no one can read, root included: its reads fail with EIO.
    std::filesystem::remove(f.data() / "engine" / custom_moh);
    std::filesystem::create_symlink("/proc/self/mem", f.data() / "engine" / custom_moh);
    // A dialog answer is ready, so an export that went on to ask would show up in the dialog count
    // below.
    f.desktop.answer_dialog(out / "never.solvani");
    const Answer failed = f.call("backup_export", "{}");
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.json.find("(os error 5)"), std::string::npos) << failed.json;
    EXPECT_EQ(f.desktop.dialogs().size(), shown);
#endif
}

TEST(BackupExport, ADocumentOver64MegabytesIsRefusedBeforeTheDialog) {
    // 48 MiB are 50331648 bytes, and Base64 turns each 3 bytes into 4, which makes 67108864,
    // exactly 64 MiB. The WAV header and the JSON around it push the document just past that.
    BackupApp f([](const std::filesystem::path& data) {
        copy_export_fixture(data);
        // 48 MiB of samples grow by a third in Base64.
        ASSERT_TRUE(write_file_atomic(data / "engine" / custom_moh,
                                      wav_bytes(1, 1, 16000, 16, std::string(48u << 20, '\x01'))));
    });
    f.desktop.answer_dialog(f.data() / "big.solvani");
    EXPECT_EQ(f.call("backup_export", "{}"), err("Il backup supera i 64 MB e non può essere salvato"));
    EXPECT_TRUE(f.desktop.dialogs().empty());
    EXPECT_FALSE(std::filesystem::exists(f.data() / "big.solvani"));
}

TEST(BackupOpen, PreviewAndThePendingBackupReplacedOnlyOnSuccess) {
    BackupApp f;
    const auto files = f.data() / "files";
    std::filesystem::create_directories(files);
    // The smallest documents of interest: this one has the required members and leaves out the
    // optional sections; the next one stops short of app_version and is refused.
    ASSERT_TRUE(write_file_atomic(files / "second.json",
                                  R"({"format":"solvani-backup","version":1,"app_version":"0.6.2","created_at":7,)"
                                  R"("accounts":{},"keys":{"count":8}})"));
    ASSERT_TRUE(write_file_atomic(files / "broken.solvani", R"({"format":"solvani-backup","version":1})"));
    // Uses app_version to tell which backup is pending: 0.6.3 for the fixture, 0.6.2 for
    // second.json.
    const auto pending = [&] {
        auto b = f.app.state().pending_backup.get();
        return b ? b->app_version : std::string("none");
    };

    f.desktop.answer_dialog(fixtures / "export.solvani");
    const Answer first = f.call("backup_open", "{}");
    ASSERT_TRUE(first.ok) << first.json;
    EXPECT_TRUE(first.json.starts_with(R"({"created_at":1766300000,"app_version":"0.6.3","device":"UFFICIO-07",)"));
    EXPECT_EQ(f.desktop.dialogs(), std::vector<std::string>{"open Ripristina una configurazione"});
    EXPECT_EQ(pending(), "0.6.3");

    f.desktop.answer_dialog(files / "second.json");
    // Sections absent from the file show as zero, null or an empty text. key_count is the size of
    // the panel, 8, while keys counts the filled ones, 0.
    EXPECT_EQ(f.call("backup_open", "{}"),
              ok(R"({"created_at":7,"app_version":"0.6.2","device":"","accounts":[],"contacts":0,"keys":0,)"
                 R"("key_count":8,"history":0,"moh":null,"forward":null})"));
    EXPECT_EQ(pending(), "0.6.2");
    // Closed, then a file that fails: the second one stays pending.
    EXPECT_EQ(f.call("backup_open", "{}"), ok("null"));
    f.desktop.answer_dialog(files / "broken.solvani");
    EXPECT_EQ(f.call("backup_open", "{}"), err("Backup danneggiato: missing field `app_version`"));
    f.desktop.answer_dialog(files / "missing.solvani");
    EXPECT_EQ(f.call("backup_open", "{}"), err("No such file or directory (os error 2)"));
    // After a closed dialog, a damaged file and a missing one, the last good backup is still the
    // one to be restored.
    EXPECT_EQ(pending(), "0.6.2");
}

}  // namespace
}  // namespace solvani
