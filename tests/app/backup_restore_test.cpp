/*
 * Tests what restoring a backup does to accounts, contacts, audio, window, forwarding, keys, hold
 * music and history. Each test starts an application over given files, places a parsed backup
 * directly in the pending slot and runs the restore command. It then checks the reply, the state
 * in memory, the files on disk and, in places, the requests to the desktop. The later tests cover
 * the rules around the command: it is refused during a call, it uses the backup up, and a setting
 * whose file cannot be written keeps its earlier value in memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "account/account_store.hpp"
#include "app/backup_commands.hpp"
#include "backup_fixture.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "support/backup.hpp"
#include "test_support/files.hpp"
#include "test_support/wav_files.hpp"
#include "text/base64.hpp"

namespace solvani {
namespace {

using Files = std::map<std::string, std::string>;

// The values are inserted without escaping. `extra` must begin with a comma, as it follows the
// domain directly. It may repeat a member such as display_name, in which case the later value
// counts: the tests below get "Eva" and "Anna" this way, not the empty name.
std::string entry(std::string_view id, std::string_view label, std::string_view user, std::string_view domain,
                  std::string_view extra = "") {
    return fmt::format(R"({{"id":"{}","label":"{}","display_name":"","username":"{}","domain":"{}"{}}})", id, label,
                       user, domain, extra);
}
const std::string managed = entry("portale", "Centralino", "900", "pbx.example.it", R"(,"managed":true)");

// A backup document with `members` after the required ones but accounts.
std::string doc(std::string_view members, std::string_view keys = R"({"count":8})") {
    // `members` must hold the accounts section, since that one is required too; `keys` can be
    // replaced when a test is about the panel.
    return std::string(R"({"format":"solvani-backup","version":1,"app_version":"0.6.3","created_at":5,"keys":)") +
           std::string(keys) + "," + std::string(members) + "}";
}

std::string mono16k_wav() { return wav_bytes(1, 1, 16000, 16, pcm16_bytes({1, 2, 3, 4})); }

// Takes files by their path relative to the data folder and writes them before the state is built,
// so that they are loaded as if left by an earlier run. Parent folders are created, which a name
// such as engine/moh-custom-1.wav needs.
struct Restore : BackupApp {
    explicit Restore(const Files& files)
        : BackupApp([&](const std::filesystem::path& data) {
              for (const auto& [name, text] : files) {
                  std::filesystem::create_directories((data / name).parent_path());
                  ASSERT_TRUE(write_file_atomic(data / name, text));
              }
          }) {}
    // Stands in for choosing a file: the text is parsed with the key panel check and becomes the
    // pending backup, without any dialog.
    void open(std::string_view text) {
        auto backup = parse_backup(text, validate_key_panel);
        ASSERT_TRUE(backup) << backup.error();
        app.state().pending_backup.set(std::make_shared<Backup>(std::move(*backup)));
    }
    // A text that does not parse is recorded as a failure and leaves the pending slot as it was;
    // the restore command runs all the same.
    Answer run(std::string_view text) {
        open(text);
        return call("backup_restore", "{}");
    }
    // Reads the accounts from disk again, so the tests see what was saved. value() throws if the
    // file cannot be loaded, which ends the test.
    Accounts accounts() {
        SerialLock lock;
        return load_accounts(AccountsFile{data() / "accounts.json", data() / "account.json", lock}).value();
    }
    // Gives the ids in list order and then the default, for example "portale d4d4d4d4 | portale",
    // or " | none" for an empty list.
    std::string ids() {
        std::string out;
        for (const auto& e : accounts().list) out += (out.empty() ? "" : " ") + e.id;
        return out + " | " + accounts().default_id.value_or("none");
    }
};

TEST(BackupRestore, AccountsMergeByIdThenAddressBeforeTheLimit) {
    const std::string own = entry("a1a1a1a1", "Vecchio", "201", "pbx.example.it") + "," +
                            entry("b2b2b2b2", "", "202", "pbx.example.it");
    // Eight entries with the ids 00000000 to 00000007, the labels N0 to N7 and the users 30 to 37.
    std::string eight;
    for (int i = 0; i < 8; ++i) {
        eight += (i ? "," : "") + entry(fmt::format("0000000{}", i), fmt::format("N{}", i), fmt::format("3{}", i), "x.it");
    }
    // `current` is the accounts file before the restore and `backup` the accounts section. An
    // empty `ids` marks the case where a new id is drawn: it cannot be known beforehand, so that
    // case is checked by hand in the loop.
    struct Case {
        const char* what;
        std::string current;
        std::string backup;
        std::string ids;
        std::string reply;
    };
    // In the first case 900 at PBX.EXAMPLE.IT is the managed account in another spelling, so it is
    // skipped, and the default that pointed to it ends up on portale. In the second the managed
    // entry takes one of eight places, leaving seven: 00000007 is dropped along with its claim to
    // be the default. Names for passwords come from the label, or from the display name where the
    // label is empty, as with "Eva". In the fourth case the only account is disabled, so no
    // password is asked for.
    const Case cases[] = {
        {"the managed address in capitals is skipped; the own entries go",
         R"({"list":[)" + managed + "," + own + R"(],"default":"b2b2b2b2"})",
         R"({"list":[)" + entry("c3c3c3c3", "", "900", "PBX.EXAMPLE.IT") + "," + entry("d4d4d4d4", "Nuovo", "301", "x.it") +
             "," + entry("e5e5e5e5", "", "302", "x.it", R"(,"display_name":"Eva")") + R"(],"default":"c3c3c3c3"})",
         "portale d4d4d4d4 e5e5e5e5 | portale",
         R"({"accounts":2,"need_password":["Nuovo","Eva"],"contacts":0,"history_added":0})"},
        {"eight beside the managed one: the eighth finds no room",
         R"({"list":[)" + managed + R"(],"default":"portale"})", R"({"list":[)" + eight + R"(],"default":"00000007"})",
         "portale 00000000 00000001 00000002 00000003 00000004 00000005 00000006 | portale",
         R"({"accounts":7,"need_password":["N0","N1","N2","N3","N4","N5","N6"],"contacts":0,"history_added":0})"},
        {"an id already in the list skips the entry; the backup's default wins",
         R"({"list":[)" + managed + "," + entry("0c0c0c0c", "", "901", "pbx.example.it", R"(,"managed":true)") + R"(]})",
         R"({"list":[)" + entry("portale", "", "1", "y.it") + "," + entry("0c0c0c0c", "", "2", "y.it") + "," +
             entry("f6f6f6f6", "", "3", "y.it", R"(,"enabled":false)") + R"(],"default":"f6f6f6f6"})",
         "", ""},
        {"neither default names an entry: the first one", R"({"list":[)" + own + R"(],"default":"a1a1a1a1"})",
         R"({"list":[)" + entry("d4d4d4d4", "", "301", "x.it", R"(,"enabled":false)") + R"(],"default":"zz"})",
         "d4d4d4d4 | d4d4d4d4", R"({"accounts":1,"need_password":[],"contacts":0,"history_added":0})"},
        {"an empty list has no default", R"({"list":[)" + own + R"(],"default":"a1a1a1a1"})", R"({"list":[]})", " | none",
         R"({"accounts":0,"need_password":[],"contacts":0,"history_added":0})"},
    };
    for (const auto& c : cases) {
        Restore f(Files{{"accounts.json", c.current}});
        const Answer answer = f.run(doc(R"("accounts":)" + c.backup));
        if (c.ids.empty()) {
            // The entry with the portal's id is drawn a new one first; the
            // one with the id of the other managed entry is skipped.
            const Accounts a = f.accounts();
            // Two managed entries stay and two of the three from the backup are added, which
            // matches the count of 2 in the reply.
            ASSERT_EQ(a.list.size(), 4u) << c.what;
            EXPECT_EQ(a.list[0].id, "portale");
            EXPECT_EQ(a.list[1].id, "0c0c0c0c");
            EXPECT_EQ(a.list[1].config.username, "901");
            EXPECT_NE(a.list[2].id, "portale");
            EXPECT_EQ(a.list[2].config.username, "1");
            // Having carried the portal's id in the backup does not make a restored entry managed.
            EXPECT_FALSE(a.list[2].managed);
            EXPECT_EQ(a.list[3].id, "f6f6f6f6");
            EXPECT_EQ(a.default_id, "f6f6f6f6");
            EXPECT_EQ(answer, ok(R"({"accounts":2,"need_password":["1"],"contacts":0,"history_added":0})"));
            continue;
        }
        EXPECT_EQ(f.ids(), c.ids) << c.what;
        EXPECT_EQ(answer, ok(c.reply)) << c.what;
    }
}

TEST(BackupRestore, AReservedIdIsRedrawnWithTheDefaultAndACutLabel) {
    Restore f(Files{});
    // 50 characters, ten more than the 40 that are kept.
    const std::string long_label(50, 'L');
    // Three kinds of id: a reserved word, a hexadecimal one in capitals, and one already in the
    // wanted form. Only the last may come back unchanged.
    const Answer answer = f.run(doc(R"("accounts":{"list":[)" + entry("portale", long_label, "1", "y.it") + "," +
                                    entry("ABCDEF12", "Maiuscolo", "2", "y.it") + "," + entry("0a0a0a0a", "Pari", "3", "y.it") +
                                    R"(],"default":"portale"})"));
    ASSERT_TRUE(answer.ok) << answer.json;
    const Accounts a = f.accounts();
    ASSERT_EQ(a.list.size(), 3u);
    for (const auto& e : a.list) {
        EXPECT_EQ(e.id.size(), 8u);
        EXPECT_TRUE(std::ranges::all_of(e.id, [](char ch) { return std::isxdigit(ch) && !std::isupper(ch); })) << e.id;
    }
    EXPECT_EQ(a.list[0].label, std::string(40, 'L'));
    // The backup's default was "portale". It has to follow the entry to its new id, otherwise it
    // would name nothing.
    EXPECT_EQ(a.default_id, a.list[0].id);
    EXPECT_EQ(a.list[1].label, "Maiuscolo");
    EXPECT_EQ(a.list[2].id, "0a0a0a0a");
}

TEST(BackupRestore, OnlyEnabledAccountsWithoutAPasswordAreNamed) {
    Restore f(Files{});
    AccountConfig known;
    known.username = "4";
    known.domain = "y.it";
    // The password is filed under user and domain, not under an account id, so the restored entry
    // a0000004, which is 4 at y.it, finds it.
    ASSERT_TRUE(store_password(*f.credentials, known, "segreto"));
    // Spento is disabled and Noto has its password, so neither is named. " Ufficio " is trimmed
    // and goes before the display name; a label of one blank counts as empty and gives way to
    // "Anna"; the last entry has neither and is named by its user, "5".
    const Answer answer = f.run(doc(
        R"("accounts":{"list":[)" + entry("a0000001", "Spento", "1", "y.it", R"(,"enabled":false)") + "," +
        entry("a0000002", " Ufficio ", "2", "y.it", R"(,"display_name":"Anna")") + "," +
        entry("a0000003", " ", "3", "y.it", R"(,"display_name":"Anna")") + "," + entry("a0000004", "Noto", "4", "y.it") +
        "," + entry("a0000005", "", "5", "y.it") + "]}"));
    EXPECT_EQ(answer, ok(R"({"accounts":5,"need_password":["Ufficio","Anna","5"],"contacts":0,"history_added":0})"));
}

TEST(BackupRestore, ContactsComeBackAsLocalOrImportAndOtherSourcesStay) {
    Restore f(Files{{"contacts.json",
                R"([{"id":"l1","name":"Vecchio","source":"local"},{"id":"o1","name":"Outlook","source":"outlook"},)"
                R"({"id":"m1","name":"M365","source":"m365"},{"id":"p1","name":"Interno","source":"pbx"},)"
                R"({"id":"i1","name":"Vecchio import","source":"import"}])"}});
    // Of the four contacts three come back: " Nuovo " trimmed, "Importato", and "Da Outlook",
    // whose source turns into local. b4 has neither name nor company and is dropped, hence
    // "contacts":3 in the reply.
    const Answer answer = f.run(doc(
        R"("accounts":{},"contacts":[{"id":"b1","name":" Nuovo ","source":"local"},)"
        R"({"id":"b2","name":"Importato","source":"import"},{"id":"b3","name":"Da Outlook","source":"outlook"},)"
        R"({"id":"b4","name":"","company":"","source":"local"}])"));
    EXPECT_EQ(answer, ok(R"({"accounts":0,"need_password":[],"contacts":3,"history_added":0})"));
    const auto contacts = f.app.state().contacts.with([](const ContactStore& s) { return s.contacts; });
    std::vector<std::string> seen;
    for (const auto& c : contacts) seen.push_back(c.name + "/" + c.source);
    // The kept sources come first in their old order, then the restored local contacts, then the
    // imported ones. That is why "Da Outlook" stands before "Importato" although it follows it in
    // the backup.
    EXPECT_EQ(seen, (std::vector<std::string>{"Outlook/outlook", "M365/m365", "Interno/pbx", "Nuovo/local",
                                              "Da Outlook/local", "Importato/import"}));
    // The first three are contacts that stayed and keep their ids. The restored ones start at
    // index 3 and get new ids of 16 lowercase hexadecimal digits in place of b1 to b3.
    for (std::size_t i = 3; i < contacts.size(); ++i) {
        EXPECT_EQ(contacts[i].id.size(), 16u);
        EXPECT_TRUE(std::ranges::all_of(contacts[i].id, [](char ch) { return std::isxdigit(ch) && !std::isupper(ch); }));
    }
    EXPECT_EQ(contacts[0].id, "o1");
    // Only the number is compared with the file, to show that the merged list was saved and not
    // just held in memory.
    EXPECT_EQ(load_contacts(f.data()).contacts.size(), contacts.size());
}

TEST(BackupRestore, AudioTakesEchoCancellationAndAStepOfTheVolumeOnly) {
    const std::string current = R"({"input":"alsa,hw:1","output":"alsa,hw:2","echo_cancel":true,"volume":100})";
    // The wanted text is the echo setting and the volume. 60 moves to the step 70, while 1000 and
    // 0 go to the ends, 400 and 25. A negative number, a fraction or a text is no valid volume and
    // leaves the current 100, and an echo setting given as text leaves the current true.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"echo_cancel":false,"volume":60})", "false 70"},
        {R"({"volume":1000})", "true 400"},
        {R"({"volume":0})", "true 25"},
        {R"({"volume":-5})", "true 100"},
        {R"({"volume":50.5})", "true 100"},
        {R"({"volume":"80","echo_cancel":"false"})", "true 100"},
        {R"({"input":"x","output":"y","volume":100})", "true 100"},
        {"null", "true 100"},
    };
    for (const auto& [audio, want] : cases) {
        Restore f(Files{{"audio.json", current}});
        ASSERT_TRUE(f.run(doc(std::string(R"("accounts":{},"audio":)") + audio)).ok) << audio;
        const AudioSettings a = f.app.state().audio.get();
        EXPECT_EQ(fmt::format("{} {}", a.echo_cancel, a.volume), want) << audio;
        // The devices are those of the current file in each case, even where the backup names
        // others.
        EXPECT_EQ(a.input + " " + a.output, "alsa,hw:1 alsa,hw:2");
        // Rewritten whatever changed.
        EXPECT_EQ(slurp(f.data() / "audio.json"), audio_settings_to_json_pretty(a)) << audio;
    }
}

TEST(BackupRestore, WindowForwardingKeyPanelAndHoldMusic) {
    const std::string forward = R"({"enabled":true,"target":"205"})";
    // Every setting here differs from what the first backup below brings, so it is visible which
    // ones are kept, replaced or removed.
    const Files current = {
        {"forward.json", forward},
        {"keys.json", R"({"count":16,"side":true})"},
        {"moh.json", R"({"file":"moh-custom-1.wav","name":"Vecchia","secs":1.0})"},
        {"engine/moh-custom-1.wav", mono16k_wav()},
    };
    {
        // No forward section, the window's defaults, the panel's side kept,
        // the built-in hold music back.
        Restore f(current);
        const Answer answer = f.run(doc(R"("accounts":{},"window":{"always_on_top":true})",
                                        R"({"count":8,"side":false,"keys":[{"label":" A ","number":" 1 "}]})"));
        ASSERT_TRUE(answer.ok) << answer.json;
        // Compared as text: without a forward section the file must keep the exact bytes it had.
        EXPECT_EQ(slurp(f.data() / "forward.json"), forward);
        EXPECT_EQ(f.app.state().forward.get().target, "205");
        const WindowPrefs w = f.app.state().window_prefs.get();
        // The window section replaces the whole setting: members it lacks take their defaults, not
        // the values in use before.
        EXPECT_TRUE(w.always_on_top && w.front_on_ring && w.close_to == CloseTo::Taskbar);
        EXPECT_EQ(slurp(f.data() / "window.json"), window_prefs_to_json_pretty(w));
        const KeyPanel k = f.app.state().key_panel.with([](const KeyPanelStore& s) { return s.panel; });
        EXPECT_EQ(k.count, 8u);
        // The backup says false, but the side in use before the restore wins.
        EXPECT_TRUE(k.side);
        // One key was given for a count of 8, so the list is filled up with empty places. The
        // blanks around label and number are gone.
        ASSERT_EQ(k.keys.size(), 8u);
        ASSERT_TRUE(k.keys[0]);
        EXPECT_EQ(k.keys[0]->label + "|" + k.keys[0]->number, "A|1");
        EXPECT_EQ(load_key_panel(f.data()).panel.side, true);
        // The backup has no hold music, so both the setting and the custom file it named must
        // disappear.
        EXPECT_FALSE(std::filesystem::exists(f.data() / "moh.json"));
        EXPECT_FALSE(std::filesystem::exists(f.data() / "engine" / "moh-custom-1.wav"));
        const auto taken = f.desktop.taken();
        EXPECT_EQ(taken, (std::vector<std::string>{"always-on-top true", "event contacts-updated null",
                                                   "event history-updated null"}));
    }
    {
        // Forwarding to a target that no restored account can dial stays as it was.
        Restore f(current);
        // The accounts section is empty, so the new target 204 would have no account to be dialled
        // from.
        ASSERT_TRUE(f.run(doc(R"("accounts":{},"forward":{"enabled":true,"target":"204"})")).ok);
        EXPECT_EQ(slurp(f.data() / "forward.json"), forward);
        EXPECT_EQ(f.app.state().forward.get().target, "205");
    }
    {
        // With an account it is taken; the backup's hold music is installed
        // with no engine running, the older custom file removed.
        Restore f(current);
        const std::string wav = wav_bytes(1, 1, 16000, 16, pcm16_bytes({9, 9, 9, 9, 9, 9}));
        ASSERT_TRUE(f.run(doc(R"("accounts":{"list":[)" + entry("a0000001", "", "201", "pbx.example.it") +
                              R"(]},"forward":{"enabled":true,"target":"204"},)"
                              R"("moh":{"name":"Nuova.mp3","secs":2.5,"wav":")" + base64_encode(wav) + R"("})"))
                        .ok);
        EXPECT_EQ(slurp(f.data() / "forward.json"), forward_settings_to_json_pretty({true, "204"}));
        // The file gets a new name when it is installed, so the test learns it from moh.json
        // before it compares the bytes.
        const auto installed = moh_settings_from_json(slurp(f.data() / "moh.json"));
        ASSERT_TRUE(installed);
        EXPECT_EQ(installed->name, "Nuova.mp3");
        // 2.5 has an exact binary form, so comparing the float directly is sound.
        EXPECT_EQ(installed->secs, 2.5f);
        EXPECT_EQ(slurp(f.data() / "engine" / installed->file), wav);
        EXPECT_FALSE(std::filesystem::exists(f.data() / "engine" / "moh-custom-1.wav"));
    }
}

TEST(BackupRestore, HistoryKeepsTheNewest500AndCountsTheSurvivors) {
    // The stored records start at 100000 down to 99521, those of the backup at 5000 down to 4951.
    // Every stored record is therefore newer than any restored one.
    std::string stored = "[";
    for (int i = 0; i < 480; ++i) {
        stored += fmt::format(R"({}{{"id":"s{}","direction":"incoming","peer_uri":"sip:1@x","started_at":{},)"
                              R"("answered":false,"duration_secs":0}})",
                              i ? "," : "", i, 100000 - i);
    }
    std::string older = "[";
    for (int i = 0; i < 50; ++i) {
        older += fmt::format(R"({}{{"id":"o{}","direction":"outgoing","peer_uri":"sip:2@x","started_at":{},)"
                             R"("answered":true,"duration_secs":3}})",
                             i ? "," : "", i, 5000 - i);
    }
    Restore f(Files{{"history.json", stored + "]"}});
    // 480 and 50 make 530, and the cut to 500 removes the 30 oldest, all from the backup. The
    // reply counts the 20 that are left, not the 50 that were read.
    EXPECT_EQ(f.run(doc(R"("accounts":{},"history":)" + older + "]")),
              ok(R"({"accounts":0,"need_password":[],"contacts":0,"history_added":20})"));
    EXPECT_EQ(load_history(f.data()).records.size(), 500u);
}

TEST(BackupRestore, RefusedDuringACallAndUsedOnce) {
    Restore f(Files{});
    f.open(doc(R"("accounts":{})"));
    // An entry in the call map is enough to count as a running call; no engine is needed for it.
    f.app.state().call_accounts.with([](CallAccounts& calls) { calls["c1"] = "sip:201@pbx.example.it"; });
    EXPECT_EQ(f.call("backup_restore", "{}"), err("Termina le chiamate in corso prima di ripristinare la configurazione"));
    // A refusal must not use the backup up, so the same one can be restored once the call has
    // ended.
    EXPECT_TRUE(f.app.state().pending_backup.get());
    EXPECT_TRUE(f.desktop.taken().empty());
    f.app.state().call_accounts.with([](CallAccounts& calls) { calls.clear(); });
    EXPECT_EQ(f.call("backup_restore", "{}"), ok(R"({"accounts":0,"need_password":[],"contacts":0,"history_added":0})"));
    EXPECT_EQ(f.call("backup_restore", "{}"), err("Scegli prima il file di backup"));

    // A failed restore uses the backup up all the same.
    ASSERT_TRUE(write_file_atomic(f.data() / "accounts.json", "{"));
    f.open(doc(R"("accounts":{})"));
    EXPECT_FALSE(f.call("backup_restore", "{}").ok);
    EXPECT_EQ(f.call("backup_restore", "{}"), err("Scegli prima il file di backup"));
}

TEST(BackupRestore, AFileThatCannotBeWrittenLeavesItsSettingInMemoryAsTheFileHasIt) {
    // The expected text is built from the error code, so the test does not depend on the wording
    // of one platform.
    const std::string is_a_folder = describe_error(std::make_error_code(std::errc::is_a_directory));
    const std::string backup = doc(R"("accounts":{},"audio":{"echo_cancel":false,"volume":400},)"
                                   R"("contacts":[{"name":"Eva","source":"local"},{"name":"Ivo","source":"import"}])");
    {
        Restore f(Files{{"contacts.json", R"([{"id":"l1","name":"Vecchio","source":"local"}])"}});
        // The state has already loaded the file by now. Putting a folder in its place makes the
        // later write fail, and the entry inside keeps the folder from being replaced.
        std::filesystem::remove(f.data() / "contacts.json");
        std::filesystem::create_directories(f.data() / "contacts.json" / "inside");
        EXPECT_EQ(f.run(backup), err("file rubrica: " + is_a_folder));
        const auto names = f.app.state().contacts.with([](const ContactStore& s) {
            std::string out;
            for (const auto& c : s.contacts) out += c.name + ";";
            return out;
        });
        // Neither Eva nor Ivo may show: memory must not run ahead of a file that was not written.
        EXPECT_EQ(names, "Vecchio;");
    }
    {
        Restore f(Files{{"audio.json", R"({"input":"default","output":"default","echo_cancel":true,"volume":100})"}});
        std::filesystem::remove(f.data() / "audio.json");
        std::filesystem::create_directories(f.data() / "audio.json" / "inside");
        // The contacts file can be written here, so the error is that of audio.json, and it comes
        // without the prefix the address book adds.
        EXPECT_EQ(f.run(backup), err(is_a_folder));
        const AudioSettings a = f.app.state().audio.get();
        EXPECT_TRUE(a.echo_cancel);
        EXPECT_EQ(a.volume, 100u);
    }
}

TEST(BackupRestore, AHistoryThatCannotBeWrittenEndsTheRestoreAfterTheEarlierSteps) {
    const std::string record =
        R"([{"id":"s1","direction":"incoming","peer_uri":"sip:1@x","peer_name":null,"started_at":10,"answered":false,)"
        R"("duration_secs":0,"end_reason":null,"forwarded_to":null,"account":null}])";
    Restore f(Files{{"history.json", record}});
    // The record is in memory from the start-up, so only the writing of the history can fail from
    // here on.
    std::filesystem::remove(f.data() / "history.json");
    std::filesystem::create_directories(f.data() / "history.json" / "inside");
    const Answer answer = f.run(doc(R"("accounts":{"list":[)" + entry("a0000001", "Nuovo", "201", "y.it") +
                                    R"(]},"window":{"always_on_top":true},"contacts":[{"name":"Eva"}],)"
                                    R"("history":[{"id":"b1","direction":"outgoing","peer_uri":"sip:2@x","started_at":20,)"
                                    R"("answered":false,"duration_secs":0}])"));
    EXPECT_EQ(answer, err(describe_error(std::make_error_code(std::errc::is_a_directory))));
    // The account, window and contact changes stay on disk: a late failure does not undo the steps
    // that were already done.
    EXPECT_EQ(f.ids(), "a0000001 | a0000001");
    EXPECT_TRUE(load_window_prefs(f.data()).always_on_top);
    EXPECT_EQ(load_contacts(f.data()).contacts.size(), 1u);
    // The windows are told to reload although the command answers with an error, because part of
    // the data did change.
    EXPECT_EQ(f.desktop.taken(), (std::vector<std::string>{"always-on-top true", "event contacts-updated null",
                                                           "event history-updated null"}));
    // The list in memory is still the one the file had.
    const Answer history = f.call("get_history", "{}");
    ASSERT_TRUE(history.ok);
    EXPECT_NE(history.json.find(R"("id":"s1")"), std::string::npos);
    // The restored call b1 was not written, so it must not be listed either.
    EXPECT_EQ(history.json.find(R"("id":"b1")"), std::string::npos);
}

}  // namespace
}  // namespace solvani
