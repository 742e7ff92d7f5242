// The engine start, restart and stop as the application runs them, with the
// stand-in engine.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>

#include "app/app_fixture.hpp"
#include "engine/link_fixture.hpp"
#include "engine/engine_app.hpp"
#include "engine/engine_start.hpp"
#include "engine/engine_stop.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

// The exact line the desktop side receives when the engine status changes; state_events counts
// lines equal to it, so a change of key order or spacing would make the count zero.
const std::string kStateEvent = R"(event sip-event {"class":"engine","type":"STATE"})";

// Polls every 10 ms, because the awaited changes happen on other threads or in another process.
// The condition is tested before the clock, so one that already holds succeeds even with a zero
// limit.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = 10s) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One line to the stand-in's injection socket.
void inject(const std::filesystem::path& folder, std::string_view line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (folder / "fake-engine.sock").string();
    // The strict comparison leaves room for the terminating zero. copy does not write one; it
    // comes from addr being zeroed above.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    const std::string text = std::string(line) + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Runs the application's engine code with a fake engine program chosen through the environment.
// Tests pick its behaviour with scenario before starting it, then look at the status, the slot,
// the emitted events and the processes found in the engine folder.
class EngineAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("SOLVANI_BARESIP", SOLVANI_FAKE_ENGINE, 1);
        ::unsetenv("FAKE_ENGINE_SCENARIO");
        set_app_engine_event_handler(nullptr);
        // Counts registrations in place of performing them. The hook captures this, so TearDown
        // has to remove it before the fixture goes away.
        set_engine_register_all([this](App&) { ++registered_; });
    }
    void TearDown() override {
        // Stopping comes first, while the hooks and the environment are still in place; the check
        // for leftover processes comes last and also catches an engine that never reached the
        // slot.
        if (auto engine = take_engine_for_exit(state())) engine_stop(*engine);
        set_engine_register_all(nullptr);
        ::unsetenv("SOLVANI_BARESIP");
        ::unsetenv("FAKE_ENGINE_SCENARIO");
        EXPECT_TRUE(eventually([&] { return engine_processes_in(folder()).empty(); })) << "an engine was left running";
    }

    AppState& state() { return fx_.app.state(); }
    std::filesystem::path folder() { return state().data_dir / "engine"; }
    void scenario(std::string_view json) {
        const auto file = fx_.dir.path() / "scenario.json";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before an engine can read it.
        std::ofstream(file) << json;
        ::setenv("FAKE_ENGINE_SCENARIO", file.c_str(), 1);
    }
    std::string status() { return to_json_compact(state().engine_status.get()); }
    // Returns a share of the engine, so a caller that keeps the result also keeps the Engine
    // object alive after the slot lets go of it.
    std::shared_ptr<Engine> slot() { return state().engine.with([](const EngineSlot& s) { return s.engine; }); }
    // Counts from the beginning of the test: lines already seen are counted again on the next
    // call, so callers compare with a running total.
    long state_events() {
        const auto lines = fx_.desktop.taken();
        return std::count(lines.begin(), lines.end(), kStateEvent);
    }
    // Reads the file afresh on each call, so after a restart it gives the new process.
    int engine_pid() { return std::atoi(slurp(folder() / "fake-engine.pid").c_str()); }

    AppFixture fx_;
    // Atomic because start_engine, and with it the hook, can run on several threads at once, as in
    // the overlapping starts below.
    std::atomic<int> registered_{0};
};

TEST_F(EngineAppTest, MissingEngineFailsTheStartWithItsPath) {
    const auto missing = fx_.dir.path() / "bin" / "baresip";
    ::setenv("SOLVANI_BARESIP", missing.c_str(), 1);
    start_engine(fx_.app);
    EXPECT_EQ(status(), R"({"param":"motore SIP non trovato: )" + missing.string() + R"(","type":"ENGINE_FAILED"})");
    EXPECT_EQ(slot(), nullptr);
    EXPECT_EQ(fx_.desktop.taken(), std::vector<std::string>{kStateEvent});
    EXPECT_EQ(registered_, 0);
}

// Versions compare as numbers: "10" is ready although as text it sorts before "2". A version that
// is no number and a refused lvversion both count as outdated, yet the engine still goes into the
// slot and stays running.
TEST_F(EngineAppTest, VersionDecidesBetweenReadyAndOutdated) {
    const std::string outdated = R"({"param":")" + std::string(engine_outdated_text) + R"(","type":"ENGINE_OUTDATED"})";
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
        // Leftovers of an earlier engine, planted so that the check after the start proves they
        // were cleared.
        state().ext_watch.with([](ExtWatch& w) {
            w.watched["sip:201@pbx"] = "201";
            w.states["201"] = "busy";
        });
        start_engine(fx_.app);
        ++starts;
        EXPECT_EQ(status(), expected) << json;
        ASSERT_NE(slot(), nullptr) << json;
        EXPECT_TRUE(engine_is_running(*slot()));
        EXPECT_EQ(state_events(), starts);
        EXPECT_EQ(registered_, starts);  // the outdated engine is used too
        EXPECT_TRUE(state().ext_watch.with([](const ExtWatch& w) { return w.watched.empty() && w.states.empty(); }));
        // exchange empties the slot and hands over the engine, so the next row starts without one
        // and with its own scenario.
        if (auto engine = state().engine.exchange({}).engine) engine_stop(*engine);
    }
}

TEST_F(EngineAppTest, CommandsReachTheEngineInTheSlot) {
    EXPECT_EQ(engine_call(state(), "accept", "1"), std::unexpected(std::string("Il motore telefonico non è attivo")));
    scenario(R"({"refuse":{"accept":"  busy\n"}})");
    start_engine(fx_.app);
    ASSERT_EQ(status(), R"({"type":"ENGINE_READY"})");
    EXPECT_EQ(engine_call(state(), "accept", "1"), std::unexpected(std::string("busy")));
    EXPECT_EQ(engine_call(state(), "lvversion", std::nullopt), "2");
    // Tokens t1 and t2 belong to the start itself, which authenticates and then asks for the
    // version; the commands sent above come after them. The journal shows *** in place of the
    // authentication parameter.
    EXPECT_TRUE(slurp(folder() / "fake-engine.journal").starts_with("auth ***\tt1\nlvversion\tt2\n"));
}

TEST_F(EngineAppTest, RestartReplacesTheEngineAndItsLog) {
    start_engine(fx_.app);
    ASSERT_EQ(status(), R"({"type":"ENGINE_READY"})");
    const int first = engine_pid();
    // Keeping this share does two jobs: the old engine can still be asked whether it runs, and its
    // address cannot be reused, so the later comparison with slot() really tells two engines
    // apart.
    const auto old = slot();
    EXPECT_NE(fx_.call("engine_log", "{}").json.find("fake-engine: avvio"), std::string::npos);

    EXPECT_EQ(fx_.call("restart_engine", "{}"), ok("null"));
    // The command may answer before the new engine is up. The second state event marks the end of
    // the restart; the first came from start_engine above.
    ASSERT_TRUE(eventually([&] { return state_events() == 2; }));
    EXPECT_EQ(status(), R"({"type":"ENGINE_READY"})");
    EXPECT_EQ(engine_processes_in(folder()), std::vector<int>{engine_pid()});
    EXPECT_NE(engine_pid(), first);
    EXPECT_NE(slot(), old);
    EXPECT_FALSE(engine_is_running(*old));
    EXPECT_TRUE(slurp(folder() / "fake-engine.journal").starts_with("auth ***\tt1\n"));
    const std::string log = engine_log(state());
    EXPECT_EQ(log.find("quit"), std::string::npos) << log;
}

TEST_F(EngineAppTest, OverlappingStartsNeverRunTwoEngines) {
    std::atomic<bool> done{false};
    // Needs no lock: only the monitor thread writes it, and it is read after that thread has been
    // joined.
    std::size_t most = 0;
    std::thread monitor([&] {
        while (!done) most = std::max(most, engine_processes_in(folder()).size());
    });
    std::thread a([&] { start_engine(fx_.app); });
    std::thread b([&] { start_engine(fx_.app); });
    a.join();
    b.join();
    // Set only once both starts have returned, so the sampling covers the whole time in which two
    // engines could overlap.
    done = true;
    monitor.join();
    EXPECT_EQ(most, 1U);
    EXPECT_EQ(state_events(), 2);
    EXPECT_EQ(registered_, 2);  // both starts succeeded, one after the other
    ASSERT_NE(slot(), nullptr);
    EXPECT_EQ(status(), R"({"type":"ENGINE_READY"})");
    EXPECT_EQ(engine_processes_in(folder()), std::vector<int>{engine_pid()});
}

TEST_F(EngineAppTest, ExitDuringAStartStopsTheNewEngine) {
    scenario(R"({"delay_ms":{"lvversion":1000}})");
    std::thread start([&] { start_engine(fx_.app); });
    // The journal entry proves that the engine runs and the start is inside its version check. The
    // one-second delay of that answer is the window in which the exit has to fall.
    ASSERT_TRUE(eventually([&] { return slurp(folder() / "fake-engine.journal").find("lvversion") != std::string::npos; }));
    // Null because the start has not yet filled the slot. The exit is noted all the same, and the
    // start must then stop its own engine instead of storing it.
    EXPECT_EQ(take_engine_for_exit(state()), nullptr);
    start.join();
    EXPECT_EQ(slot(), nullptr);
    EXPECT_TRUE(engine_processes_in(folder()).empty());
}

TEST_F(EngineAppTest, ExitWaitsForTheStartOfARestart) {
    scenario(R"({"delay_ms":{"lvversion":1000}})");
    EXPECT_EQ(fx_.call("restart_engine", "{}"), ok("null"));
    ASSERT_TRUE(eventually([&] { return slurp(folder() / "fake-engine.journal").find("lvversion") != std::string::npos; }));
    // Unlike take_engine_for_exit, this must not return while the start is still busy, so the
    // checks after it look once and do not poll.
    stop_engine_for_exit(fx_.app);
    // Nothing is left to stop after the exit path has returned.
    EXPECT_EQ(slot(), nullptr);
    EXPECT_TRUE(engine_processes_in(folder()).empty());
}

TEST_F(EngineAppTest, LostConnectionOfARunningEngineStopsIt) {
    start_engine(fx_.app);
    ASSERT_EQ(status(), R"({"type":"ENGINE_READY"})");
    // Entries planted here so that finding both maps empty later shows that the stop cleared them.
    state().registrations.with([](auto& m) { m["sip:a@b"] = JsonValue{{"type", "REGISTER_OK"}}; });
    state().call_accounts.with([](auto& m) { m["c1"] = "sip:a@b"; });
    // Makes the fake engine close its control connection while its process goes on, so the
    // application notices through the connection and not through the process.
    inject(folder(), R"({"drop":true})");
    ASSERT_TRUE(eventually([&] { return status() == R"({"type":"ENGINE_STOPPED"})"; }));
    EXPECT_EQ(slot(), nullptr);
    EXPECT_TRUE(state().registrations.with([](const auto& m) { return m.empty(); }));
    EXPECT_TRUE(state().call_accounts.with([](const auto& m) { return m.empty(); }));
    // The engine kept running without its connection: dropping it killed it.
    EXPECT_TRUE(eventually([&] { return engine_processes_in(folder()).empty(); }));
}

// An Engine without a connection whose process runs (sleep) or has ended.
std::shared_ptr<Engine> bare_engine(bool running) {
    ProcessSpec spec;
    spec.program = running ? "/bin/sleep" : "/bin/true";
    if (running) spec.args = {"30"};
    auto p = spawn_process(spec);
    if (!p) return nullptr;
    // Waits for /bin/true to finish; otherwise the engine might still count as running when a test
    // looks at it.
    if (!running) (void)p->wait();
    return std::make_shared<Engine>(std::filesystem::path(), std::make_shared<PendingRequests>(), std::move(*p),
                                    TcpStream(), new_engine_id());
}

// A stop report takes effect when the slot is empty, when the slot's process has ended, or when it
// tells of the end of the slot engine's own connection. It is ignored while the slot's engine runs
// and the report comes from another engine or is not about a lost connection.
TEST_F(EngineAppTest, StopOfAReplacedEngineLeavesTheRunningOneAlone) {
    struct Case {
        const char* what;
        bool has_engine, running, same, connection_ended;
        bool stops;
    };
    const Case cases[] = {
        {"empty slot", false, false, false, true, true},
        {"end of that engine's connection, process still running", true, true, true, true, true},
        {"end of another engine's connection, slot engine running", true, true, false, true, false},
        {"end of another engine's connection, slot engine ended", true, false, false, true, true},
        {"sent by the running engine itself", true, true, true, false, false},
    };
    for (const auto& c : cases) {
        std::shared_ptr<Engine> engine = c.has_engine ? bare_engine(c.running) : nullptr;
        std::weak_ptr<Engine> watch = engine;
        state().engine.with([&](EngineSlot& s) { s.engine = engine; });
        state().engine_status.set(JsonValue{{"type", "ENGINE_READY"}});
        state().registrations.with([](auto& m) { m["sip:a@b"] = JsonValue{{"type", "REGISTER_OK"}}; });
        // The id has to be read before engine is reset below. The row with the empty slot has same
        // set to false, so the null pointer is not dereferenced.
        const EngineEventSource source{c.same ? engine->id() : new_engine_id(), c.connection_ended};
        // Leaves the slot as the only owner, so watch expires exactly when the slot's engine is
        // destroyed.
        engine.reset();
        EXPECT_EQ(handle_engine_stopped(state(), source), c.stops) << c.what;
        EXPECT_EQ(status(), c.stops ? R"({"type":"ENGINE_STOPPED"})" : R"({"type":"ENGINE_READY"})") << c.what;
        EXPECT_EQ(state().registrations.with([](const auto& m) { return m.size(); }), c.stops ? 0U : 1U) << c.what;
        // Stopped: the slot is empty and its engine destroyed.
        EXPECT_EQ(watch.expired(), c.stops) << c.what;
        (void)state().engine.exchange({});
    }
}

TEST(ResourcePathTest, ExtendedLengthPrefixesAreDropped) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(\\?\C:\Program Files\Solvani\resources\cacert.pem)", R"(C:\Program Files\Solvani\resources\cacert.pem)"},
        {R"(\\?\UNC\server\share\resources\sounds)", R"(\\server\share\resources\sounds)"},
        {R"(\\?\Volume{abc}\x)", R"(\\?\Volume{abc}\x)"},
        {"/opt/solvani/resources/sounds/moh.wav", "/opt/solvani/resources/sounds/moh.wav"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(simplify_resource_path(std::string(in)).string(), out);
}

}  // namespace
}  // namespace solvani
