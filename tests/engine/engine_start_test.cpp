// Starting and stopping the stand-in engine as the real one is started.

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "engine/engine_start.hpp"
#include "engine/engine_stop.hpp"
#include "engine/link_fixture.hpp"
#include "platform/engine_platform.hpp"
#include "platform/path_utf8.hpp"
#include "test_support/files.hpp"
#include "test_support/processes.hpp"
#include "test_support/wine.hpp"
#include "test_support/environment.hpp"

namespace solvani {
namespace {

// The stream closes at the end of the statement, so the file is complete for whoever reads it
// next. It creates no folders: the parent must exist.
void spit(const std::filesystem::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// The configuration for the default devices with echo cancellation on,
// volume 100 and a CA bundle; PORT stands for the control port, DRIVER for
// the platform's audio driver.
constexpr std::string_view kConfig =
    "sip_transports\tudp,tcp\n"
    "sip_cafile\tcacert.pem\n"
    "sip_verify_server\tyes\n"
    "call_max_calls\t4\n"
    "call_hold_other_calls\tno\n"
    "call_accept\tno\n"
    "audio_player\tlvaec,DRIVER/default\n"
    "audio_source\tlvaec,DRIVER/default\n"
    "audio_alert\tDRIVER,default\n"
    "ausrc_srate\t16000\n"
    "auplay_srate\t16000\n"
    "ausrc_channels\t1\n"
    "auplay_channels\t1\n"
    "ausrc_format\ts16\n"
    "auplay_format\ts16\n"
    "audio_buffer\t20-160\n"
    "audio_telev_pt\t101\n"
    "audio_jitter_buffer_type\tadaptive\n"
    "audio_jitter_buffer_ms\t60-300\n"
    "opus_bitrate\t32000\n"
    "lvaec_tail_ms\t300\n"
    "lvaec_volume\t100\n"
    "module\tDRIVER.so\n"
    "module\tlvaec.so\n"
    "module\tg711.so\n"
    "module\topus.so\n"
    "module\tuuid.so\n"
    "module\tstun.so\n"
    "module\tice.so\n"
    "module\tsrtp.so\n"
    "module\tdtls_srtp.so\n"
    "module_app\tmenu.so\n"
    "module_app\tsolvani.so\n"
    "solvani_listen\t127.0.0.1:PORT\n"
    "solvani_auth_timeout\t15000\n"
    "solvani_moh\tmoh.wav\n";

// The template as this platform writes it: its driver, and first the
// engine's modules folder where the platform names one.
std::string platform_config(std::string_view tpl) {
    // The driver is filled in before the module path is put in front, so a folder whose name
    // contains DRIVER is left as it is.
    std::string s = replace_all(std::string(tpl), "DRIVER", std::string(engine_audio_driver()));
    if (auto modules = engine_module_folder(SOLVANI_FAKE_ENGINE)) s = "module_path\t" + path_utf8(*modules) + "\n" + s;
    return s;
}

std::string control_port(const std::string& config) {
    const std::string key = "solvani_listen\t127.0.0.1:";
    const auto at = config.find(key);
    if (at == std::string::npos) return "?";
    return config.substr(at + key.size(), config.find('\n', at) - at - key.size());
}

#ifdef _WIN32
// The pid must be above 0 because atoi gives 0 for text without a number, and an engine that never
// wrote its pid must not pass as gone.
bool process_gone(int pid) { return pid > 0 && !process_running(pid); }

// A timeout gives 0 and an error a negative value, so both count as not readable.
bool wait_readable(NativeSocket s, int ms) {
    WSAPOLLFD p{static_cast<SOCKET>(s), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, ms) > 0;
}
#else
// Gone, not only ended: reaped as well.
bool process_gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// A hang-up also makes poll return more than 0, so true means that a read will not block, not that
// bytes are waiting.
bool wait_readable(NativeSocket s, int ms) {
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}
#endif

class StartTest : public ::testing::Test {
protected:
    // The environment belongs to the whole test process, so a scenario left by another test would
    // change this one.
    void SetUp() override { unset_env("FAKE_ENGINE_SCENARIO"); }
    void TearDown() override {
        unset_env("FAKE_ENGINE_SCENARIO");
        // The locals of the test body are gone by now, so an engine held there has already been
        // dropped; a process still found here has outlived its owner.
        EXPECT_TRUE(engine_processes_in(folder_).empty()) << "an engine was left running";
    }

    void scenario(std::string_view json) {
        spit(dir_.path() / "scenario.json", json);
        set_env("FAKE_ENGINE_SCENARIO", (dir_.path() / "scenario.json"));
    }
    EngineOptions options() const {
        EngineOptions o;
        o.executable = SOLVANI_FAKE_ENGINE;
        o.engine_folder = folder_;
        return o;
    }
    // The callback holds this fixture and pushes into events_ from the reader threads, so both
    // must live until threads_ has joined them.
    std::expected<std::unique_ptr<Engine>, EngineError> spawn(const EngineOptions& o) {
        return spawn_engine(
            o, [this](const JsonValue& v, const EngineEventSource& from) { events_.push(v, from); }, threads_);
    }
    int engine_pid() const { return std::atoi(slurp(folder_ / "fake-engine.pid").c_str()); }

    TempDir dir_;
    // Built from dir_, which must therefore stay declared above it.
    std::filesystem::path folder_ = dir_.path() / "data" / "engine";
    Events events_;
    OwnedThreads threads_;  // the readers; joined before what they use goes
};

TEST_F(StartTest, MissingExecutableIsReportedWithItsPath) {
    EngineOptions o = options();
    o.executable = dir_.path() / "nowhere" / "baresip";
    auto r = spawn(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "motore SIP non trovato: " + o.executable.string());
    // A start refused for a missing executable leaves no engine folder behind.
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_F(StartTest, RelativeExecutableIsTakenAgainstTheCurrentFolder) {
#ifdef _WIN32
    const std::filesystem::path absolute = "C:/engine/baresip.exe", beside = "baresip.exe";
#else
    const std::filesystem::path absolute = "/opt/engine/baresip", beside = "baresip";
#endif
    // A relative override is joined to the current folder, an absolute one is used unchanged, and
    // without an override the result is still an absolute path.
    set_env("SOLVANI_BARESIP", "tools/engine");
    EXPECT_EQ(engine_executable(), std::filesystem::current_path() / "tools/engine");
    set_env("SOLVANI_BARESIP", absolute);
    EXPECT_EQ(engine_executable(), absolute);
    unset_env("SOLVANI_BARESIP");
    EXPECT_EQ(engine_executable().filename(), beside);
    EXPECT_TRUE(engine_executable().is_absolute());
}

TEST_F(StartTest, StartsAuthenticatesAndStopsTheStandIn) {
    // Files of an earlier run are laid out first, since the start must empty the accounts and
    // begin a new log instead of adding to the old one.
    std::filesystem::create_directories(folder_);
    spit(folder_ / "accounts", "<sip:old@example.test>\n");
    spit(folder_ / "engine.log", "old log\n");
    spit(dir_.path() / "ca.pem", "CA BUNDLE");
    spit(dir_.path() / "hold.wav", "RIFF hold");
    EngineOptions o = options();
    o.ca_bundle_source = dir_.path() / "ca.pem";
    o.hold_music_source = dir_.path() / "hold.wav";
    o.sounds_folder = dir_.path() / "sounds";

    auto engine = spawn(o);
    ASSERT_TRUE(engine) << engine.error().text() << "\n" << slurp(folder_ / "engine.log");
    const int pid = engine_pid();

    const std::string config = slurp(folder_ / "config");
    // The port differs from run to run, so it is read from the written file and put into the
    // expected text. Everything else must match byte for byte, including the order of the lines.
    EXPECT_EQ(config, replace_all(platform_config(kConfig), "PORT", control_port(config)));
    EXPECT_EQ(slurp(folder_ / "accounts"), "");
    EXPECT_EQ(slurp(folder_ / "cacert.pem"), "CA BUNDLE");
    EXPECT_EQ(slurp(folder_ / "moh.wav"), "RIFF hold");
    EXPECT_EQ(slurp(folder_ / "engine.log").find("old log"), std::string::npos);

#ifdef __linux__
    // Linux ends each argument with a NUL byte, so comparing the whole text checks the order of
    // the arguments and that there are no others. The NULs are added as characters because a
    // literal would be cut at the first one.
    const std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(cmdline, std::string(SOLVANI_FAKE_ENGINE) + '\0' + "-f" + '\0' + folder_.string() + '\0' + "-c" + '\0' +
                           "-a" + '\0' + "Solvani/0.6.3" + '\0' + "-p" + '\0' + o.sounds_folder->string() + '\0');
#endif

    EXPECT_EQ(engine_version(**engine, 5s), 2U);
    // Authentication takes t1, so the first command after it has t2. The journal holds asterisks
    // in place of the key, which the search through the files at the end of this test depends on.
    const std::string journal = slurp(folder_ / "fake-engine.journal");
    EXPECT_TRUE(journal.starts_with("auth ***\tt1\nlvversion\tt2\n")) << journal;

#ifdef __linux__
    // The key went to the engine's environment and nowhere else (another
    // process's environment can be read on Linux only).
    const std::string env = slurp("/proc/" + std::to_string(pid) + "/environ");
    const auto at = env.find("SOLVANI_CTRL_KEY=");
    ASSERT_NE(at, std::string::npos);
    // 17 is the length of "SOLVANI_CTRL_KEY=", and a NUL byte ends the entry.
    const std::string key = env.substr(at + 17, env.find('\0', at) - at - 17);
    EXPECT_EQ(key.size(), 64U);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ((*engine)->control_key(), key);
#endif

    const auto start = std::chrono::steady_clock::now();
    engine_stop(**engine);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(engine_is_running(**engine));
    // The event comes from a reader thread, so it is waited for; the list must be non-empty before
    // back() is used.
    const auto got = events_.wait_for(1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().at("type"), "ENGINE_STOPPED");
    EXPECT_EQ(events_.ids().back(), (*engine)->id());

#ifdef __linux__
    // Searched only after the stop, when the engine can write no more to its log or journal.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(slurp(e.path()).find(key), std::string::npos) << e.path();
        }
    }
#endif
}

TEST_F(StartTest, ConfigWithoutCaBundleChosenDevicesAndLoudVolume) {
    EngineOptions o = options();
    // A bundle that cannot be copied is not named in the configuration.
    o.ca_bundle_source = dir_.path() / "no-such-bundle.pem";
    o.audio = {.driver = std::string(engine_audio_driver()), .input = "{mic}", .output = "default", .echo_cancel = false};
    // Above the limit of 400, which is what the configuration must show.
    o.volume = 600;
    auto engine = spawn(o);
    ASSERT_TRUE(engine) << engine.error().text();
    // These edits look for the DRIVER placeholder or whole template lines, so the ones naming
    // DRIVER must come before platform_config fills it in.
    std::string expected = replace_all(std::string(kConfig), "sip_cafile\tcacert.pem\n", "");
    expected = replace_all(expected, "audio_player\tlvaec,DRIVER/default", "audio_player\tlvaec,gain:DRIVER/default");
    expected = replace_all(expected, "audio_source\tlvaec,DRIVER/default", "audio_source\tDRIVER,default");
    expected = platform_config(expected);
    expected = replace_all(expected, "lvaec_volume\t100", "lvaec_volume\t400");
    const std::string config = slurp(folder_ / "config");
    EXPECT_EQ(config, replace_all(expected, "PORT", control_port(config)));
    const bool names_modules = engine_module_folder(SOLVANI_FAKE_ENGINE).has_value();
    EXPECT_EQ(std::count(config.begin(), config.end(), '\n'), names_modules ? 36 : 35);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "cacert.pem"));
    // No hold music was given, so no file is made, though the configuration still names it.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "moh.wav"));
    // The configuration opens "default" even though a microphone was chosen; the choice follows as
    // a command after authentication. The output is the default, so no auplay request is sent.
    EXPECT_EQ(slurp(folder_ / "fake-engine.journal"),
              "auth ***\tt1\nausrc " + std::string(engine_audio_driver()) + ",{mic}\tt2\n");
#ifdef __linux__
    // No sounds folder argument: "-p" is not among the engine's arguments
    // (the folder path itself may well contain those two characters).
    const std::string cmdline = slurp("/proc/" + std::to_string(engine_pid()) + "/cmdline");
    // The length 4 is needed: without it the string would end at its leading NUL, be empty and be
    // found at once.
    EXPECT_EQ(cmdline.find(std::string("\0-p\0", 4)), std::string::npos) << cmdline;
#endif
}

TEST_F(StartTest, RefusedKeyFailsTheStartAndEndsTheEngine) {
    scenario(R"({"refuse":{"auth":"no"}})");
    auto r = spawn(options());
    ASSERT_FALSE(r);
    // The text is fixed and does not quote the engine's own answer "no".
    EXPECT_EQ(r.error().text(), "autenticazione con il motore SIP non riuscita");
    EXPECT_TRUE(process_gone(engine_pid()));
    // The failed engine's end was reported before the start returned.
    ASSERT_EQ(events_.ids().size(), 1U);
}

TEST_F(StartTest, AudioSelectionErrorFailsTheStart) {
    scenario(R"({"unanswered":["auplay"]})");
    EngineOptions o = options();
    // Only the output differs from the default, so auplay is the one request sent after
    // authentication, and it is the one left unanswered. The short reply timeout keeps the test
    // quick.
    o.audio.output = "{speaker}";
    o.start_reply_timeout = 300ms;
    auto r = spawn(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "timeout del comando 'auplay'");
    EXPECT_TRUE(process_gone(engine_pid()));
}

TEST_F(StartTest, EngineThatExitsAtOnceIsNotRespondingWithinTwoSeconds) {
    scenario(R"({"exit_at_once":true})");
    const auto start = std::chrono::steady_clock::now();
    auto r = spawn(options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "il motore SIP non risponde");
    // The error text is the same as for an engine that never listens, so the time limit is what
    // checks that a start does not linger over a process that has ended.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(process_gone(engine_pid()));
}

TEST_F(StartTest, EngineThatNeverListensIsKilledAtTheConnectDeadline) {
    scenario(R"({"listen":false})");
    EngineOptions o = options();
    o.connect_deadline = 1s;
    const auto start = std::chrono::steady_clock::now();
    auto r = spawn(o);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "il motore SIP non risponde");
    // While the process lives, the start keeps trying for the full second; the upper bound leaves
    // time for the kill.
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(process_gone(engine_pid()));
}

TEST_F(StartTest, KeyIsNotSentToAListenerOutsideTheEngine) {
    SOLVANI_SKIP_UNDER_WINE("it names no owner of a TCP connection, so the listener cannot be told from the engine");
    // The engine never listens; another program takes its port as soon as
    // the configuration names it.
    scenario(R"({"listen":false})");
    // Both variables are plain because the other thread writes them and this one reads them only
    // after join(), which orders the accesses.
    std::string received;
    bool accepted = false;
    std::thread squatter([&] {
        const auto until = std::chrono::steady_clock::now() + 10s;
        std::string port;
        // Polls every millisecond, to hold the port before the start gives up connecting. The ten
        // seconds end the loop if no configuration appears.
        while ((port = control_port(slurp(folder_ / "config"))) == "?" && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        auto listener = TcpListener::bind_loopback(static_cast<std::uint16_t>(std::atoi(port.c_str())));
        // An ASSERT inside the lambda leaves only the lambda, so accepted stays false and the main
        // thread stops at its own check.
        ASSERT_TRUE(listener) << port;
        auto conn = listener->accept();
        ASSERT_TRUE(conn);
        accepted = true;
        // Everything the start writes, until it closes the connection.
        std::byte buf[4096];
        // Ends when the start closes the connection, which read reports as 0 bytes, or after 30
        // seconds of silence.
        while (wait_readable(conn->native(), 30000)) {
            auto n = conn->read(buf);
            if (!n || *n == 0) break;
            received.append(reinterpret_cast<const char*>(buf), *n);
        }
    });
    auto r = spawn(options());
    // Joined before the first ASSERT, because leaving the test with a joinable thread would
    // terminate the program.
    squatter.join();
    ASSERT_TRUE(accepted);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "autenticazione con il motore SIP non riuscita");
    // The connection was accepted, so the empty text shows that the start withheld even the
    // authentication command.
    EXPECT_EQ(received, "");
    EXPECT_TRUE(process_gone(engine_pid()));
}

TEST_F(StartTest, StopKillsAnEngineThatIgnoresQuit) {
    scenario(R"({"ignore_quit":true})");
    auto engine = spawn(options());
    ASSERT_TRUE(engine) << engine.error().text();
    const int pid = engine_pid();
    const auto start = std::chrono::steady_clock::now();
    engine_stop(**engine, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the engine gets its full 300 ms to obey "quit" before it is
    // killed.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(process_gone(pid));
    // Stopping again only tries "quit" on the dead connection.
    const auto again = std::chrono::steady_clock::now();
    engine_stop(**engine);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 1s);
}

TEST_F(StartTest, DroppingTheEngineKillsItsProcess) {
    scenario(R"({"ignore_quit":true})");
    auto engine = spawn(options());
    ASSERT_TRUE(engine) << engine.error().text();
    const int pid = engine_pid();
    engine->reset();
    EXPECT_TRUE(process_gone(pid));
    // The end is reported even without a stop call, since the reader thread belongs to the fixture
    // and outlives the engine.
    EXPECT_EQ(events_.wait_for(1).back().at("type"), "ENGINE_STOPPED");
}

}  // namespace
}  // namespace solvani
