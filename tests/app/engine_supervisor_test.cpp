// The engine start, restart and exit as the application runs them, with the
// stand-in engine.

#include <atomic>
#include <fstream>
#include <future>

#include "app/app_fixture.hpp"
#include "app/engine_supervisor.hpp"
#include "engine/engine_commands.hpp"
#include "engine/engine_slot.hpp"
#include "engine/engine_start.hpp"
#include "engine/engine_stop.hpp"
#include "json/json_writer.hpp"
#include "platform/engine_platform.hpp"
#include "platform/path_utf8.hpp"
#include "test_support/engine_injection.hpp"
#include "test_support/files.hpp"
#include "test_support/processes.hpp"
#include "test_support/environment.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

// The event says only that the engine state changed and carries no status, so the tests count
// these events and read the status separately.
const std::string kStateEvent = R"(event sip-event {"class":"engine","type":"STATE"})";

class EngineSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_env("SOLVANI_BARESIP", SOLVANI_FAKE_ENGINE);
        unset_env("FAKE_ENGINE_SCENARIO");
    }
    void TearDown() override {
        // The slot may be empty here, since several tests stop the engine themselves.
        if (auto engine = take_engine_for_exit(state().engine)) engine_stop(*engine);
        unset_env("SOLVANI_BARESIP");
        unset_env("FAKE_ENGINE_SCENARIO");
        EXPECT_TRUE(eventually([&] { return engine_processes_in(folder()).empty(); })) << "an engine was left running";
    }

    AppState& state() { return fx_.app.state(); }
    std::filesystem::path folder() { return state().data_dir / "engine"; }
    // Has to be called before the start it is meant for, because the engine learns the file's path
    // from its environment. The stream is a temporary and closes at the end of its statement, so
    // the file is complete by then.
    void scenario(std::string_view json) {
        const auto file = fx_.dir.path() / "scenario.json";
        std::ofstream(file) << json;
        set_env("FAKE_ENGINE_SCENARIO", file);
    }
    std::string status() { return to_json_compact(state().engine_status.get()); }
    // The pointer is copied under the slot's lock, so the caller keeps the engine object alive
    // even after the slot is emptied or refilled.
    std::shared_ptr<Engine> slot() { return state().engine.with([](const EngineSlot& s) { return s.engine; }); }
    // Counts the events since the application was created: reading the lines does not remove them,
    // so the number keeps growing across several starts.
    long state_events() {
        const auto lines = fx_.desktop.taken();
        return static_cast<long>(std::count(lines.begin(), lines.end(), kStateEvent));
    }
    int engine_pid() { return std::atoi(slurp(folder() / "fake-engine.pid").c_str()); }
    std::string journal() { return slurp(folder() / "fake-engine.journal"); }

    AppFixture fx_;
};

TEST_F(EngineSupervisorTest, MissingEngineFailsTheStartWithItsPath) {
    const auto missing = fx_.dir.path() / "bin" / "baresip";
    set_env("SOLVANI_BARESIP", missing);
    start_engine(fx_.app);
    std::string expected = R"({"param":)";
    append_json_string(expected, "motore SIP non trovato: " + path_utf8(missing));  // Windows paths hold backslashes
    EXPECT_EQ(status(), expected + R"(,"type":"ENGINE_FAILED"})");
    EXPECT_EQ(slot(), nullptr);
    // A failed start also sends its single state event, or the page would not learn of the
    // failure.
    EXPECT_EQ(fx_.desktop.taken(), std::vector<std::string>{kStateEvent});
}

TEST_F(EngineSupervisorTest, VersionDecidesBetweenReadyAndOutdated) {
    const std::string outdated = R"({"param":")" + std::string(engine_outdated_text) + R"(","type":"ENGINE_OUTDATED"})";
    // Versions compare as numbers: as text, 10 would sort before 2 and be called outdated. A
    // version that is not a number, or a refused question, counts as outdated too.
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({"version":"2"})", R"({"type":"ENGINE_READY"})"},
        {R"({"version":"10"})", R"({"type":"ENGINE_READY"})"},
        {R"({"version":"1"})", outdated},
        {R"({"version":"due"})", outdated},
        {R"({"refuse":{"lvversion":"no"}})", outdated},
    };
    long starts = 0;
    for (const auto& [json, expected] : cases) {
        scenario(json);
        // These leftovers stand for what an earlier engine was watching; the new one knows nothing
        // of them, so the start has to clear both maps.
        state().ext_watch.with([](ExtWatch& w) {
            w.watched["sip:201@pbx"] = "201";
            w.states["201"] = "busy";
        });
        start_engine(fx_.app);
        ++starts;
        EXPECT_EQ(status(), expected) << json;
        ASSERT_NE(slot(), nullptr) << json;  // the outdated engine is used too
        EXPECT_TRUE(engine_is_running(*slot()));
        EXPECT_EQ(state_events(), starts);
        EXPECT_TRUE(state().ext_watch.with([](const ExtWatch& w) { return w.watched.empty() && w.states.empty(); }));
        // Taking the engine out of the slot before stopping it keeps its end from being reported
        // as a lost engine; one more state event here would upset the count of the next round.
        if (auto engine = state().engine.exchange({}).engine) engine_stop(*engine);
    }
}

TEST_F(EngineSupervisorTest, StartSelectsTheStoredDevicesRegistersAndInstallsCustomHoldMusic) {
    // Settings and files are put in place before the start, which reads them while it prepares the
    // engine. The music file lies in the engine folder, while moh.json, which names it, lies in
    // the data folder.
    state().audio.set(AudioSettings{.input = "{mic}", .output = "{spk}", .echo_cancel = false, .volume = 150});
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / "moh-custom-7.wav") << "RIFF";
    std::ofstream(state().data_dir / "moh.json") << R"({"file":"moh-custom-7.wav","name":"Attesa.mp3","secs":2.5})";
    start_engine(fx_.app);
    ASSERT_EQ(status(), R"({"type":"ENGINE_READY"})");
    const std::string driver(engine_audio_driver());
    // Comparing the whole journal fixes the order as well as the commands: devices first, then the
    // version, then the clearing of watches and accounts, and the hold music last. The password
    // appears as asterisks.
    EXPECT_EQ(journal(), "auth ***\tt1\nausrc " + driver + ",{mic}\tt2\nauplay lvaec,gain:" + driver +
                             "/{spk}\tt3\nlvversion\tt4\nlvunwatch *\tt5\nuadelall\tt6\nlvmohfile moh-custom-7.wav\tt7\n");
    EXPECT_NE(slurp(folder() / "config").find("lvaec_volume\t150\n"), std::string::npos);
}

TEST_F(EngineSupervisorTest, AFifoInPlaceOfTheHoldMusicSettingsIsNoMusic) {
    if (!have_fifos) GTEST_SKIP() << "Windows has no FIFO in its file system";
    ASSERT_TRUE(make_fifo(state().data_dir / "moh.json"));
    // Opening a FIFO for reading blocks until someone opens it for writing, so the start runs on
    // another thread where a hang can be noticed.
    auto started = std::async(std::launch::async, [&] { start_engine(fx_.app); });
    if (started.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the start waits on moh.json";
        // Opening the FIFO for writing frees a blocked reader; without it the get below would wait
        // forever and the failure would never be reported.
        std::ofstream(state().data_dir / "moh.json") << "";
    }
    started.get();
    EXPECT_EQ(status(), R"({"type":"ENGINE_READY"})");
    EXPECT_EQ(journal().find("lvmohfile"), std::string::npos);
    EXPECT_EQ(state_events(), 1);
}

TEST_F(EngineSupervisorTest, CommandsReachTheEngineInTheSlot) {
    // With no engine in the slot the call fails at once with a text meant for the user.
    EXPECT_EQ(engine_call(state().engine, "accept", "1"),
              std::unexpected(std::string("Il motore telefonico non è attivo")));
    scenario(R"({"refuse":{"accept":"  busy\n"}})");
    start_engine(fx_.app);
    ASSERT_EQ(status(), R"({"type":"ENGINE_READY"})");
    // The refusal was sent as busy with spaces before it and a line break after it, and the error
    // comes back trimmed.
    EXPECT_EQ(engine_call(state().engine, "accept", "1"), std::unexpected(std::string("busy")));
    EXPECT_EQ(engine_call(state().engine, "lvversion", std::nullopt), "2");
    EXPECT_TRUE(journal().starts_with("auth ***\tt1\nlvversion\tt2\n"));
}

TEST_F(EngineSupervisorTest, RestartReplacesTheEngineAndItsLog) {
    start_engine(fx_.app);
    ASSERT_EQ(status(), R"({"type":"ENGINE_READY"})");
    const int first = engine_pid();
    // Holding the old engine lets the test ask later whether it still runs. It also keeps its
    // address in use, so the new engine cannot be mistaken for it in the pointer comparison.
    const auto old = slot();
    EXPECT_NE(fx_.call("engine_log", "{}").json.find("fake-engine: avvio"), std::string::npos);

    EXPECT_EQ(fx_.call("restart_engine", "{}"), ok("null"));
    // The command may answer before the new engine is up, so the second state event is what marks
    // the end of the restart.
    ASSERT_TRUE(eventually([&] { return state_events() == 2; }));
    EXPECT_EQ(status(), R"({"type":"ENGINE_READY"})");
    EXPECT_EQ(engine_processes_in(folder()), std::vector<int>{engine_pid()});
    EXPECT_NE(engine_pid(), first);
    EXPECT_NE(slot(), old);
    EXPECT_FALSE(engine_is_running(*old));
    EXPECT_TRUE(journal().starts_with("auth ***\tt1\n"));
    const std::string log = engine_log(state());
    // The old engine was told to quit, so finding that word would mean that its lines had leaked
    // into the new engine's log.
    EXPECT_EQ(log.find("quit"), std::string::npos) << log;
}

TEST_F(EngineSupervisorTest, OverlappingStartsNeverRunTwoEngines) {
    std::atomic<bool> done{false};
    // Written by the monitor thread alone and read after its join, so it needs no lock.
    std::size_t most = 0;
    std::thread monitor([&] {
        while (!done) most = std::max(most, engine_processes_in(folder()).size());
    });
    std::thread a([&] { start_engine(fx_.app); });
    std::thread b([&] { start_engine(fx_.app); });
    a.join();
    b.join();
    done = true;
    monitor.join();
    EXPECT_EQ(most, 1U);
    EXPECT_EQ(state_events(), 2);  // both starts succeeded, one after the other
    ASSERT_NE(slot(), nullptr);
    EXPECT_EQ(status(), R"({"type":"ENGINE_READY"})");
    EXPECT_EQ(engine_processes_in(folder()), std::vector<int>{engine_pid()});
}

TEST_F(EngineSupervisorTest, ExitDuringAStartStopsTheNewEngine) {
    // The slow version reply holds the start open for a second, with the engine process running
    // but not yet in the slot.
    scenario(R"({"delay_ms":{"lvversion":1000}})");
    std::thread start([&] { start_engine(fx_.app); });
    ASSERT_TRUE(eventually([&] { return journal().find("lvversion") != std::string::npos; }));
    // There is no engine to hand over yet, but the call also marks the slot as closed, so the
    // start must stop its own engine instead of storing it.
    EXPECT_EQ(take_engine_for_exit(state().engine), nullptr);
    start.join();
    EXPECT_EQ(slot(), nullptr);
    EXPECT_TRUE(engine_processes_in(folder()).empty());
}

// Wherever a start stands, the exit ends it at once and leaves no engine.
TEST_F(EngineSupervisorTest, ExitEndsAStartWhereverItWaits) {
    struct Case {
        const char* what;
        const char* scenario;
        const char* waits_for;  // in the journal ("" : the engine never connects)
    };
    const Case cases[] = {
        {"connect loop", R"({"listen":false})", ""},
        {"authentication", R"({"unanswered":["auth"]})", "auth"},
        {"version", R"({"unanswered":["lvversion"]})", "lvversion"},
    };
    for (const auto& c : cases) {
        // Each case needs an application of its own, because no engine can be started after an
        // exit.
        AppFixture f;
        scenario(c.scenario);
        const auto engine_folder = f.app.state().data_dir / "engine";
        ASSERT_TRUE(begin_engine_start(f.app)) << c.what;
        ASSERT_TRUE(eventually([&] {
            const std::string j = slurp(engine_folder / "fake-engine.journal");
            // An empty text is found at position 0 of any journal, so the first case waits only
            // for the pid file.
            return std::filesystem::exists(engine_folder / "fake-engine.pid") && j.find(c.waits_for) != std::string::npos;
        })) << c.what;
        const auto start = std::chrono::steady_clock::now();
        stop_engine_for_exit(f.app);
        // The unanswered commands would never complete by themselves, so a quick return shows that
        // the exit interrupted the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.what;
        EXPECT_TRUE(engine_processes_in(engine_folder).empty()) << c.what;
        EXPECT_EQ(f.app.state().engine.with([](const EngineSlot& s) { return s.engine; }), nullptr) << c.what;
    }
}

TEST_F(EngineSupervisorTest, ExitWaitsForTheStartOfARestart) {
    scenario(R"({"delay_ms":{"lvversion":1000}})");
    EXPECT_EQ(fx_.call("restart_engine", "{}"), ok("null"));
    ASSERT_TRUE(eventually([&] { return journal().find("lvversion") != std::string::npos; }));
    // Unlike taking the engine from the slot, this call also waits for the start in progress, so
    // the checks below need no polling.
    stop_engine_for_exit(fx_.app);
    // Nothing is left to stop after the exit path has returned.
    EXPECT_EQ(slot(), nullptr);
    EXPECT_TRUE(engine_processes_in(folder()).empty());
}

// A restart counts from its first step: an exit that begins while the
// restart is still stopping the old engine waits for it, and no start
// follows the exit.
TEST_F(EngineSupervisorTest, ExitDuringARestartsStopWaitsAndNoStartFollows) {
    // An engine that ignores quit keeps the restart in its stopping step long enough for the exit
    // to begin meanwhile.
    scenario(R"({"ignore_quit":true})");
    start_engine(fx_.app);
    ASSERT_NE(slot(), nullptr);
    const int old_pid = engine_pid();
    // Sending without waiting for the answer leaves this thread free to start the exit while the
    // restart is still busy.
    auto restart = fx_.send(wired_commands(), "restart_engine", JsonValue::object());
    // The restart has taken the engine out and is waiting for it to end.
    ASSERT_TRUE(eventually([&] { return slot() == nullptr && journal().find("quit") != std::string::npos; }));
    stop_engine_for_exit(fx_.app);
    EXPECT_TRUE(engine_processes_in(folder()).empty());
    EXPECT_EQ(restart.get(), ok("null"));
    // The pid file is written by each engine that starts, so an unchanged number means that none
    // followed. The restart requested after the exit also answers null and starts nothing.
    EXPECT_EQ(engine_pid(), old_pid);  // no new engine was started
    EXPECT_EQ(fx_.call("restart_engine", "{}"), ok("null"));
    EXPECT_EQ(engine_pid(), old_pid);
    // The old engine's reader ends on its own once the engine is gone.
    EXPECT_TRUE(eventually([&] { return fx_.app.threads().running() == 0U; }));
}

TEST_F(EngineSupervisorTest, LostConnectionOfARunningEngineStopsIt) {
    start_engine(fx_.app);
    ASSERT_EQ(status(), R"({"type":"ENGINE_READY"})");
    // One registration and one call are entered by hand so that there is something to clear when
    // the connection is lost.
    state().registrations.with([](auto& m) { m["sip:a@b"] = JsonValue{{"type", "REGISTER_OK"}}; });
    state().call_accounts.with([](auto& m) { m["c1"] = "sip:a@b"; });
    EXPECT_EQ(inject_engine_line(folder(), R"({"drop":true})"), R"({"ok":true})");
    ASSERT_TRUE(eventually([&] { return status() == R"({"type":"ENGINE_STOPPED"})"; }));
    // The slot and both maps are checked without waiting, so they must already be empty when the
    // stopped status becomes visible.
    EXPECT_EQ(slot(), nullptr);
    EXPECT_TRUE(state().registrations.with([](const auto& m) { return m.empty(); }));
    EXPECT_TRUE(state().call_accounts.with([](const auto& m) { return m.empty(); }));
    // The engine kept running without its connection: dropping it killed it.
    EXPECT_TRUE(eventually([&] { return engine_processes_in(folder()).empty(); }));
}

// The application owns its engine's reader: destroying it stops the engine
// and joins the reader, which reports the end to a state still there.
TEST_F(EngineSupervisorTest, DestroyingTheApplicationStopsItsEngineAndJoinsItsReader) {
    // Kept outside the block because the application and its state are gone when the folder is
    // checked.
    std::filesystem::path engine_folder;
    {
        AppFixture f;
        engine_folder = f.app.state().data_dir / "engine";
        start_engine(f.app);
        ASSERT_EQ(to_json_compact(f.app.state().engine_status.get()), R"({"type":"ENGINE_READY"})");
        EXPECT_EQ(f.app.threads().running(), 1U);  // the reader
    }
    // There is no polling here: the engine must have ended by the time the destructor returns.
    EXPECT_TRUE(engine_processes_in(engine_folder).empty());
}

}  // namespace
}  // namespace solvani
