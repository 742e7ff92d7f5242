#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "contacts/classic_export.hpp"
#include "contacts/outlook_script.hpp"
#include "platform/atomic_file.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/environment.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path fake_powershell = std::filesystem::path(SOLVANI_TEST_FIXTURES) / "fake_powershell.py";

TEST(ClassicExport, ScriptTravelsAsBase64OfUtf16) {
    // The text is UTF-16, low byte first, without a byte order mark: "S" is 53 00. The last
    // character lies beyond 16 bits and becomes the pair D83D DE00, bytes 3D D8 00 DE.
    EXPECT_EQ(powershell_encoded_command("Stage 'start'\n\u00e8\U0001F600"),
              "UwB0AGEAZwBlACAAJwBzAHQAYQByAHQAJwAKAOgAPdgA3g==");
    const std::string script = classic_export_script();
    EXPECT_EQ(script, std::string(classic_script_definitions) + "\n" + std::string(classic_script_main));
    // A command line holds 32,767 characters; the encoded script is most of it.
    EXPECT_LT(script.size(), 12000u);
    // Two bytes per character and four base64 characters per three bytes: 11,999 characters make
    // 23,998 bytes and 32,000 characters, under the limit of 32,567. The 200 held back are for the
    // rest of the command line.
    EXPECT_LT(powershell_encoded_command(script).size(), 32767u - 200u);
}

// The stand-in with a scenario, as the runner starts it.
class FakeRun {
public:
    explicit FakeRun(const char* scenario) {
        EXPECT_TRUE(write_file_atomic(dir_.path() / "script.ps1", classic_export_script()));
        set_env("FAKE_POWERSHELL_SCRIPT", (dir_.path() / "script.ps1"));
        set_env("FAKE_POWERSHELL_SCENARIO", scenario);
    }
    // A copy would clear the shared environment when destroyed, while the first object still needs
    // it.
    FakeRun(const FakeRun&) = delete;
    FakeRun& operator=(const FakeRun&) = delete;
    ~FakeRun() {
        unset_env("FAKE_POWERSHELL_SCRIPT");
        unset_env("FAKE_POWERSHELL_SCENARIO");
    }

private:
    TempDir dir_;
};

TEST(ClassicExport, ProgramThatCannotStartIsTheSystemsText) {
    TempDir dir;
    auto r = run_classic_export({.program = dir.path() / "powershell.exe", .deadline = 5s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OutlookError::Kind::Io);
    EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
}

TEST(ClassicExport, StateThatCannotBeAskedStopsTheChildAndJoinsTheReaders) {
    FakeRun fake("empty");
    // With SIGCHLD ignored the system reaps the child itself, so asking for
    // its state fails once it has ended.
    const auto previous = std::signal(SIGCHLD, SIG_IGN);
    auto r = run_classic_export({.program = fake_powershell, .deadline = 20s});
    // Restored before the assertions, since a failed ASSERT leaves the function and later tests
    // would inherit the ignored signal.
    std::signal(SIGCHLD, previous);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OutlookError::Kind::Io);
    EXPECT_EQ(r.error().text(), "No child processes (os error 10)");
}

}  // namespace
}  // namespace solvani
