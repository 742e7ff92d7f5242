// The Outlook and Microsoft 365 commands through the headless host, with a
// stand-in for PowerShell.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "contacts/contact.hpp"
#include "contacts/outlook_script.hpp"
#include "headless_process.hpp"
#include "json/json_text_reader.hpp"
#include "platform/atomic_file.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "text/unix_time.hpp"
#include "test_support/environment.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

const std::string fake_powershell = std::string(SOLVANI_TEST_FIXTURES) + "/fake_powershell.py";

// A host whose Outlook export starts the stand-in playing `scenario` (its
// environment, fixed when the host starts) on a data folder that holds the
// given files.
struct OutlookHost {
    // Members are built in this order and destroyed in reverse: the folder comes first because the
    // paths derive from it, and the host goes before the folder it works in is removed.
    TempDir dir;
    std::filesystem::path data = dir.path() / "data";
    std::filesystem::path stderr_file = dir.path() / "host.stderr";
    std::filesystem::path pid_file = dir.path() / "powershell.pid";
    // Optional so that the constructor can write the files and set the environment before the
    // process starts.
    std::optional<HeadlessProcess> host;

    // The deadline is in seconds, as text for the command line. Empty JSON text means that the
    // file is not created at all. The checks are EXPECT because the ASSERT macros cannot be used
    // in a constructor.
    explicit OutlookHost(const std::string& scenario, const std::string& deadline = "60",
                         const std::string& contacts_json = "", const std::string& outlook_json = "") {
        std::filesystem::create_directories(data);
        const auto script = dir.path() / "script.ps1";
        EXPECT_TRUE(write_file_atomic(script, classic_export_script()));
        if (!contacts_json.empty()) {
            EXPECT_TRUE(write_file_atomic(data / "contacts.json", contacts_json));
        }
        if (!outlook_json.empty()) {
            EXPECT_TRUE(write_file_atomic(data / "outlook.json", outlook_json));
        }
        set_env("FAKE_POWERSHELL_SCRIPT", script);
        set_env("FAKE_POWERSHELL_SCENARIO", scenario);
        set_env("FAKE_POWERSHELL_PID", pid_file);
        host.emplace(std::vector<std::string>{"--data", data.string(), "--powershell", fake_powershell,
                                              "--outlook-deadline", deadline},
                     stderr_file);
        unset_env("FAKE_POWERSHELL_SCRIPT");
        unset_env("FAKE_POWERSHELL_SCENARIO");
        unset_env("FAKE_POWERSHELL_PID");
    }
    // Sends the command with empty arguments and waits for the reply with the same id. The whole
    // line is returned, so callers can compare it to the byte. The command name goes in without
    // escaping.
    std::optional<std::string> call(int id, const std::string& cmd) {
        host->send(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":{}})");
        return host->reply(id);
    }
};

// Text that does not parse is recorded as a failure and gives an empty list, so the size checks of
// the callers then end the test.
std::vector<Contact> stored_contacts(const std::filesystem::path& data) {
    auto contacts = from_json_text<std::vector<Contact>>(slurp(data / "contacts.json"));
    EXPECT_TRUE(contacts) << slurp(data / "contacts.json");
    return contacts ? *contacts : std::vector<Contact>{};
}

// Returns the first match or null. The pointer leads into the given vector, so keep that vector
// alive and unchanged while using it.
const Contact* named(const std::vector<Contact>& contacts, std::string_view name) {
    for (const auto& c : contacts) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Reads the state, the third field of the Linux stat file. A missing file means the process is
// gone; a zombie (Z) or dead (X) entry counts as not running too, since such a process has ended
// and just waits to be collected.
bool process_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    if (!(stat >> pid_field >> name >> state)) return false;
    return state != "Z" && state != "X";
}

// One contact for each source. The tests rely on this: a classic sync may replace the first alone,
// a Microsoft 365 disconnect may remove the third alone, and the local one stays in both cases.
constexpr const char* seeded_contacts =
    R"([{"id":"00000000000000a1","name":"Vecchio Outlook","source":"outlook"},)"
    R"({"id":"00000000000000b2","name":"Mio","phones":[{"label":"Casa","number":"0612"}],"source":"local"},)"
    R"({"id":"00000000000000c3","name":"Teams","source":"m365"}])";

TEST(HeadlessOutlook, ClassicSyncReplacesTheOutlookContactsAndStatusCountsThem) {
    OutlookHost h("success:40", "60", seeded_contacts);
    // The sync time is in whole seconds and cannot be known beforehand, so it is bracketed between
    // two readings and then put into the exact text expected below.
    const std::uint64_t before = unix_now_secs();
    EXPECT_EQ(h.call(1, "outlook_classic_sync"), R"({"id":1,"ok":40})");
    const std::uint64_t after = unix_now_secs();

    const auto status = h.call(2, "outlook_status");
    ASSERT_TRUE(status);
    auto reply = parse_json_value(*status);
    ASSERT_TRUE(reply) << *status;
    const std::uint64_t synced = (*reply)["ok"]["classic_synced"].get<std::uint64_t>();
    EXPECT_GE(synced, before);
    EXPECT_LE(synced, after);
    EXPECT_EQ(*status, R"({"id":2,"ok":{"m365_account":null,"m365_synced":null,"classic_synced":)" +
                           std::to_string(synced) +
                           R"(,"m365_available":false,"classic_available":true,"m365_count":1,"classic_count":40}})");

    const auto contacts = stored_contacts(h.data);
    // 40 imported contacts plus the local one and the Microsoft 365 one; the old Outlook contact
    // is gone.
    ASSERT_EQ(contacts.size(), 42u);
    EXPECT_EQ(named(contacts, "Vecchio Outlook"), nullptr);
    ASSERT_NE(named(contacts, "Mio"), nullptr);
    EXPECT_EQ(named(contacts, "Mio")->source, "local");
    // A company alone becomes the name; one number in two fields is one phone.
    const Contact* company = named(contacts, "Ditta Sola");
    ASSERT_NE(company, nullptr);
    EXPECT_EQ(company->company, "Ditta Sola");
    const Contact* doubled = named(contacts, "Doppio Numero");
    ASSERT_NE(doubled, nullptr);
    ASSERT_EQ(doubled->phones.size(), 2u);
    EXPECT_EQ(doubled->phones[0].label, "Ufficio");
    EXPECT_EQ(doubled->phones[0].number, "+39 06 5550101");
    EXPECT_EQ(doubled->phones[1].label, "Casa");
    EXPECT_EQ(doubled->phones[1].number, "06 5550102");
    EXPECT_EQ(doubled->source, "outlook");
    EXPECT_EQ(doubled->id.size(), 16u);

    // The host has to exit before its error output is read, so that the text is complete.
    h.host->send(R"({"id":3,"harness":"quit"})");
    EXPECT_EQ(h.host->wait_exit(), 0);
    // Folders that could not be read do not fail the sync; they are reported here with their
    // reasons. The second has an empty reason, hence the blank before the line end.
    EXPECT_NE(slurp(h.stderr_file).find("Outlook classico: cartelle non lette: Archivio: Accesso negato, Vecchi: \n"),
              std::string::npos)
        << slurp(h.stderr_file);
}

TEST(HeadlessOutlook, FailedExportsLeaveTheContactsAndTheSyncTime) {
    const std::string outlook_json = "{\n  \"m365_account\": null,\n  \"m365_synced\": null,\n  \"classic_synced\": 1700000000\n}";
    // The first two messages carry the script's own error as a detail in brackets; the quotes and
    // the ampersand of the second must arrive as plain characters. Without any error text the
    // bracket is left out.
    const std::pair<const char*, std::string> cases[] = {
        {"no_profile",
         "Outlook classico non ha aperto la cartella Contatti: aprilo una volta, completa la configurazione "
         "dell'account (profilo, password) e riprova (dettaglio: Impossibile aprire l'archivio informazioni "
         "predefinito., 0X8004010F)"},
        {"clixml",
         "Lettura dei contatti da Outlook non riuscita (dettaglio: Impossibile eseguire lo script: accesso "
         "\"negato\" & altro)"},
        {"empty", "Lettura dei contatti da Outlook non riuscita"},
    };
    for (const auto& [scenario, text] : cases) {
        OutlookHost h(scenario, "60", seeded_contacts, outlook_json);
        std::string quoted;
        append_json_string(quoted, text);
        EXPECT_EQ(h.call(1, "outlook_classic_sync"), R"({"id":1,"err":)" + quoted + "}") << scenario;
        // Compared byte for byte: the seeded text is compact, so even saving the same contacts
        // again in an indented layout would show.
        EXPECT_EQ(slurp(h.data / "contacts.json"), seeded_contacts) << scenario;
        EXPECT_EQ(slurp(h.data / "outlook.json"), outlook_json) << scenario;
    }
}

TEST(HeadlessOutlook, HangIsStoppedAtTheDeadlineAndNamesTheFolder) {
    // The message gives the deadline in whole minutes, so 2 seconds become 0. The folder and the
    // count of 120 show that progress made before the stop is kept for the message.
    OutlookHost h("hang", "2");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(h.call(1, "outlook_classic_sync"),
              R"({"id":1,"err":"Outlook classico non ha finito di leggere la cartella «Contatti» in 0 minuti )"
              R"((120 contatti letti fin lì). Di solito succede mentre Outlook sincronizza la posta o se ha una )"
              R"(finestra di avviso aperta: attendi che finisca e riprova"})");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 4s);
    const auto pid = static_cast<pid_t>(std::atoi(slurp(h.pid_file).c_str()));
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(process_running(pid));
}

TEST(HeadlessOutlook, LongErrorStreamDoesNotStopTheExport) {
    // A child blocks once its error pipe is full and nobody reads it. The stream has to be emptied
    // while the export runs, or this would end at the 20 second deadline instead of returning 2
    // contacts.
    OutlookHost h("big_stderr", "20");
    EXPECT_EQ(h.call(1, "outlook_classic_sync"), R"({"id":1,"ok":2})");
}

TEST(HeadlessOutlook, Microsoft365ConnectAndSyncRefuseAndDisconnectClearsItsContacts) {
    const std::string outlook_json =
        "{\n  \"m365_account\": \"mario@example.test\",\n  \"m365_synced\": 1690000000,\n  \"classic_synced\": 7\n}";
    OutlookHost h("success", "60", seeded_contacts, outlook_json);
    // Connecting and syncing are refused with different messages, and neither touches the stored
    // account, sync times or contacts.
    EXPECT_EQ(h.call(1, "m365_connect"), R"({"id":1,"err":"Collegamento a Microsoft 365 non configurato in questa versione"})");
    EXPECT_EQ(h.call(2, "m365_sync"), R"({"id":2,"err":"Microsoft 365 non configurato"})");
    EXPECT_EQ(slurp(h.data / "contacts.json"), seeded_contacts);
    EXPECT_EQ(slurp(h.data / "outlook.json"), outlook_json);

    // Disconnecting works even though connecting is refused. It clears the account and its sync
    // time and removes the m365 contacts, while classic_synced stays 7 and the Outlook contact is
    // still counted.
    EXPECT_EQ(h.call(3, "m365_disconnect"), R"({"id":3,"ok":null})");
    const auto contacts = stored_contacts(h.data);
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(named(contacts, "Teams"), nullptr);
    EXPECT_EQ(slurp(h.data / "outlook.json"),
              "{\n  \"m365_account\": null,\n  \"m365_synced\": null,\n  \"classic_synced\": 7\n}");
    EXPECT_EQ(h.call(4, "outlook_status"),
              R"({"id":4,"ok":{"m365_account":null,"m365_synced":null,"classic_synced":7,)"
              R"("m365_available":false,"classic_available":true,"m365_count":0,"classic_count":1}})");
}

}  // namespace
}  // namespace solvani
