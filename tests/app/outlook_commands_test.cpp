// The Outlook and Microsoft 365 commands against the application state,
// where the headless host cannot reach: a failing contact store and the
// credential store.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "account/account_store.hpp"
#include "app/outlook_commands.hpp"
#include "app_fixture.hpp"
#include "contacts/outlook_script.hpp"
#include "platform/atomic_file.hpp"
#include "test_support/files.hpp"
#include "test_support/environment.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

// An application whose Outlook export starts the stand-in.
struct OutlookApp {
    // Members are built in this order and destroyed in reverse: app is given the desktop, the
    // credentials and the path, so it has to come last.
    TempDir dir;
    RecordingDesktop desktop;
    std::unique_ptr<CredentialStore> credentials = make_memory_credential_store();
    App app{desktop, *credentials, dir.path(), std::nullopt,
            ClassicExportSetup{.program = std::filesystem::path(SOLVANI_TEST_FIXTURES) / "fake_powershell.py",
                               .deadline = 20s}};

    OutlookApp() {
        EXPECT_TRUE(write_file_atomic(dir.path() / "script.ps1", classic_export_script()));
        set_env("FAKE_POWERSHELL_SCRIPT", (dir.path() / "script.ps1"));
        set_env("FAKE_POWERSHELL_SCENARIO", "success:3");
    }
    // The environment belongs to the whole process; values left behind would reach later tests.
    ~OutlookApp() {
        unset_env("FAKE_POWERSHELL_SCRIPT");
        unset_env("FAKE_POWERSHELL_SCENARIO");
    }
    // Kept apart from the constructor so that a test can put files in the directory before the
    // state is made from it.
    void start() { app.manage(app_state_new(dir.path())); }
    // Sends the command with an empty argument object and waits on the channel, so a test reads
    // the files only after the answer.
    Answer call(std::string name) {
        PendingAnswer pending;
        dispatch_call(app, CommandCall{std::move(name), JsonValue::object(), pending.channel()});
        return pending.get();
    }
};

TEST(OutlookCommands, StoreFailureLeavesTheSyncTimeAlone) {
    OutlookApp o;
    // Kept as exact text, because the checks below compare the file byte for byte: equal after the
    // failed sync, different after the good one.
    const std::string outlook_json = "{\n  \"m365_account\": null,\n  \"m365_synced\": null,\n  \"classic_synced\": 5\n}";
    ASSERT_TRUE(write_file_atomic(o.dir.path() / "outlook.json", outlook_json));
    o.start();
    // The store's temporary file cannot be made: a folder with something in it holds its name.
    std::filesystem::create_directories(o.dir.path() / "contacts.json.tmp" / "x");

    const Answer failed = o.call("outlook_classic_sync");
    EXPECT_FALSE(failed.ok);
    // The answer is JSON, so the error text begins with an escaped quote.
    EXPECT_TRUE(failed.json.starts_with("\"file rubrica: ")) << failed.json;
    EXPECT_EQ(slurp(o.dir.path() / "outlook.json"), outlook_json);

    std::filesystem::remove_all(o.dir.path() / "contacts.json.tmp");
    // With the obstacle gone the same command succeeds, which shows that the failure came from the
    // store and not from the export.
    EXPECT_EQ(o.call("outlook_classic_sync"), ok("3"));
    EXPECT_NE(slurp(o.dir.path() / "outlook.json"), outlook_json);
}

TEST(OutlookCommands, DisconnectDeletesTheMicrosoft365Token) {
    OutlookApp o;
    o.start();
    ASSERT_TRUE(o.credentials->set_password(credential_service, m365_token_user, "token-segreto"));
    // A second password under the same service shows that the deletion goes by user and leaves SIP
    // passwords in place.
    ASSERT_TRUE(o.credentials->set_password(credential_service, "sip:201@example.test", "sip-segreto"));
    EXPECT_EQ(o.call("m365_disconnect"), ok("null"));
    EXPECT_EQ(o.credentials->get_password(credential_service, m365_token_user).error().kind,
              CredentialError::Kind::NoEntry);
    EXPECT_TRUE(o.credentials->get_password(credential_service, "sip:201@example.test"));
    // Nothing left to delete is no failure either.
    EXPECT_EQ(o.call("m365_disconnect"), ok("null"));
    // Disconnecting writes the file even when no account was connected, with null in the three
    // fields.
    EXPECT_EQ(slurp(o.dir.path() / "outlook.json"),
              "{\n  \"m365_account\": null,\n  \"m365_synced\": null,\n  \"classic_synced\": null\n}");
}

}  // namespace
}  // namespace solvani
