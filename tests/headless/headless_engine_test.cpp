/*
 * Starts the headless host as a process with a fake engine and drives it by JSON lines: requests
 * carry an id, replies repeat it, and events arrive as lines of their own. The fake engine leaves
 * its pid and a journal of what it was asked in the data folder, and the tests read both to see
 * what the host did to it. The engine's path travels in the environment, so it is set just before
 * the host is created and removed right after. The tests share one concern: once the host has
 * exited, its engine must be gone as well.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "headless_process.hpp"
#include "json/json_writer.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_utf8.hpp"
#include "test_support/processes.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/environment.hpp"

namespace solvani {
namespace {

TEST(HeadlessEngine, StartsTheEngineAtStartUpAndStopsItOnQuit) {
    TempDir dir;
    const auto data = dir.path() / "data";
    set_env("SOLVANI_BARESIP", SOLVANI_FAKE_ENGINE);
    HeadlessProcess host({"--data", data.string()});
    unset_env("SOLVANI_BARESIP");

    // Waiting for this event comes before reading the pid file, which the engine has to write
    // first.
    EXPECT_EQ(host.line_starting(R"({"event":)"), R"({"event":"sip-event","payload":{"class":"engine","type":"STATE"}})");
    const auto pid_text = read_file(data / "engine" / "fake-engine.pid");
    ASSERT_TRUE(pid_text);
    const auto pid = std::atoi(pid_text->c_str());
    // atoi gives 0 for text without a number, so this stops the test before a meaningless pid is
    // looked up.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_running(pid));

    host.send(R"({"id":1,"harness":"quit"})");
    EXPECT_EQ(host.reply(1), R"({"id":1,"ok":null})");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_FALSE(process_running(pid));
    // The journal shows the engine was authenticated and then told to quit.
    const auto journal = read_file(data / "engine" / "fake-engine.journal").value_or("");
    EXPECT_TRUE(journal.starts_with("auth ***")) << journal;
    // The newline in the pattern makes it match a later line that begins with quit, not the word
    // inside another entry.
    EXPECT_NE(journal.find("\nquit"), std::string::npos) << journal;
}

// Uses the project's own JSON string writer, surrounding quotes included, so that the expected
// reply has the same escapes as the host's.
std::string quoted(const std::string& text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

// Gives 0 when the file is missing or holds no number. Call it again after a restart, as the file
// then names another process.
int engine_pid(const std::filesystem::path& data) {
    return std::atoi(read_file(data / "engine" / "fake-engine.pid").value_or("0").c_str());
}

TEST(HeadlessEngine, LogAndRestartAnswerThroughTheHost) {
    TempDir dir;
    const auto data = dir.path() / "data";
    set_env("SOLVANI_BARESIP", SOLVANI_FAKE_ENGINE);
    HeadlessProcess host({"--data", data.string()});
    unset_env("SOLVANI_BARESIP");
    ASSERT_TRUE(host.line_starting(R"({"event":)"));
    const int first = engine_pid(data);
    ASSERT_GT(first, 0);

    // The log's text exactly as the file holds it, as a JSON string.
    host.send(R"({"id":1,"cmd":"engine_log","args":{"ignored":true}})");
    const auto log = host.reply(1);
    ASSERT_TRUE(log);
    // The file is read after the reply, so this holds as long as the engine logs nothing between
    // the two.
    EXPECT_EQ(*log, R"({"id":1,"ok":)" + quoted(read_file(data / "engine" / "engine.log").value_or("")) + "}");

    host.send(R"({"id":2,"cmd":"restart_engine","args":{"x":1}})");
    EXPECT_EQ(host.reply(2), R"({"id":2,"ok":null})");
    EXPECT_EQ(host.line_starting(R"({"event":)"), R"({"event":"sip-event","payload":{"class":"engine","type":"STATE"}})");
    // The old engine must be gone by the time the restarted one has sent its event, so two engines
    // do not overlap beyond that point.
    EXPECT_FALSE(process_running(first));
    const int second = engine_pid(data);
    EXPECT_NE(second, first);
    EXPECT_TRUE(process_running(second));

    // Quitting while the restarted engine is still starting leaves no engine behind.
    const auto scenario = dir.path() / "slow-version.json";
    ASSERT_TRUE(write_file_atomic(scenario, R"({"delay_ms":{"lvversion":2000}})"));
    set_env("FAKE_ENGINE_SCENARIO", scenario);  // read by the next engine the host starts
    host.send(R"({"id":3,"cmd":"restart_engine"})");
    EXPECT_EQ(host.reply(3), R"({"id":3,"ok":null})");
    unset_env("FAKE_ENGINE_SCENARIO");
    int third = 0;
    ASSERT_TRUE(eventually([&] {
        third = engine_pid(data);
        // A pid of 0 means the file could not be read yet, and the second pid means it still names
        // the engine being replaced; both keep the wait going.
        return third != second && third > 0 &&
               read_file(data / "engine" / "fake-engine.journal").value_or("").find("lvversion") != std::string::npos;
    }));
    host.send(R"({"id":4,"harness":"quit"})");
    EXPECT_EQ(host.reply(4), R"({"id":4,"ok":null})");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_FALSE(process_running(second));
    EXPECT_FALSE(process_running(third));
}

// Whatever the engine does, the host's quit ends within 4 s and leaves no
// engine behind: an engine that stops reading its connection (before or
// after the start is complete) and one that never authenticates.
TEST(HeadlessEngine, QuitEndsWithinFourSecondsWhateverTheEngineDoes) {
    struct Case {
        const char* scenario;
        const char* waits_for;  // the request the start waits on; null: the start completes
    };
    // The first engine stops reading after its start is complete, so the start event can be
    // awaited. The other three hold the start up, so the test waits until the journal shows the
    // request at which they get stuck.
    const Case cases[] = {
        {R"({"stop_reading_after":"uadelall"})", nullptr},
        {R"({"stop_reading_after":"lvversion"})", "lvversion"},  // then waits while registering the accounts
        {R"({"stop_reading_after":"auth"})", "auth"},
        {R"({"unanswered":["auth"]})", "auth"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // A fresh folder for each case keeps the journal of an earlier engine from satisfying the
        // wait below.
        TempDir dir;
        const auto data = dir.path() / "data";
        const auto scenario = dir.path() / "scenario.json";
        ASSERT_TRUE(write_file_atomic(scenario, c.scenario));
        set_env("SOLVANI_BARESIP", SOLVANI_FAKE_ENGINE);
        set_env("FAKE_ENGINE_SCENARIO", scenario);
        HeadlessProcess host({"--data", data.string()});
        unset_env("SOLVANI_BARESIP");
        unset_env("FAKE_ENGINE_SCENARIO");
        if (c.waits_for == nullptr) {
            ASSERT_EQ(host.line_starting(R"({"event":)"),
                      R"({"event":"sip-event","payload":{"class":"engine","type":"STATE"}})");
        } else {
            ASSERT_TRUE(eventually([&] {
                return read_file(data / "engine" / "fake-engine.journal").value_or("").find(c.waits_for) !=
                       std::string::npos;
            }));
        }
        const int pid = engine_pid(data);
        ASSERT_TRUE(process_running(pid));
        // The clock starts once the engine is known to run, so the four seconds cover the quit
        // alone and not the start.
        const auto start = std::chrono::steady_clock::now();
        host.send(R"({"id":1,"harness":"quit"})");
        EXPECT_EQ(host.wait_exit(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_FALSE(process_running(pid));
    }
}

// A data folder named with letters outside ASCII, end to end: the host
// starts and authenticates the engine there, and the window preferences go
// through the atomic writer into that folder and back.
TEST(HeadlessEngine, DataFolderWithAccentedLetters) {
    TempDir dir;
    // A path built from a plain char string is read in the system's code page on Windows, which
    // would garble the accents; path_from_utf8 and path_utf8 make the conversion explicit both
    // ways.
    const auto data = dir.path() / path_from_utf8("Società è");
    set_env("SOLVANI_BARESIP", SOLVANI_FAKE_ENGINE);
    HeadlessProcess host({"--data", path_utf8(data)});
    unset_env("SOLVANI_BARESIP");
    ASSERT_EQ(host.line_starting(R"({"event":)"), R"({"event":"sip-event","payload":{"class":"engine","type":"STATE"}})");
    const int pid = engine_pid(data);
    ASSERT_TRUE(process_running(pid));
    EXPECT_TRUE(read_file(data / "engine" / "fake-engine.journal").value_or("").starts_with("auth ***"));

    // The request leaves out front_on_ring, and both the file and the later reply hold true for
    // it. The os field belongs to the reply and is not stored.
    host.send(R"({"id":1,"cmd":"set_window_prefs","args":{"prefs":{"always_on_top":false,"close_to":"tray"}}})");
    EXPECT_EQ(host.reply(1), R"({"id":1,"ok":null})");
    EXPECT_EQ(read_file(data / "window.json"),
              "{\n  \"always_on_top\": false,\n  \"front_on_ring\": true,\n  \"close_to\": \"tray\"\n}");
    host.send(R"({"id":2,"cmd":"get_window_prefs"})");
    EXPECT_EQ(host.reply(2),
              R"({"id":2,"ok":{"always_on_top":false,"front_on_ring":true,"close_to":"tray","os":"windows"}})");
    host.send(R"({"id":3,"cmd":"engine_log"})");
    EXPECT_EQ(host.reply(3), R"({"id":3,"ok":)" + quoted(read_file(data / "engine" / "engine.log").value_or("")) + "}");

    host.send(R"({"id":4,"harness":"quit"})");
    EXPECT_EQ(host.reply(4), R"({"id":4,"ok":null})");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_FALSE(process_running(pid));
}

// The event is the same STATE line as after a good start: it tells that the start has ended, not
// that an engine runs. Closing the host's input is the other way to end it, again with exit code
// 0.
TEST(HeadlessEngine, AMissingEngineEndsTheStartWithItsEvent) {
    TempDir dir;
    set_env("SOLVANI_BARESIP", (dir.path() / "no-such-engine"));
    HeadlessProcess host({"--data", (dir.path() / "data").string()});
    unset_env("SOLVANI_BARESIP");
    EXPECT_EQ(host.line_starting(R"({"event":)"), R"({"event":"sip-event","payload":{"class":"engine","type":"STATE"}})");
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace solvani
