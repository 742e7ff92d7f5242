#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "json/json_record.hpp"
#include "json/json_text_reader.hpp"
#include "netstring/netstring.hpp"
#include "platform/atomic_file.hpp"
#include "platform/engine_platform.hpp"
#include "test_support/engine_injection.hpp"
#include "test_support/held_port.hpp"
#include "test_support/temp_dir.hpp"

// POSIX leaves this declaration to the program. start() reads it to build the child's environment.
extern char** environ;

namespace solvani {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sixty-four characters. The refusal test derives two wrong keys from it, one of the same length
// filled with zeros and one cut to 63 characters.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// An upper bound, not a delay: a wait returns as soon as its condition holds. Checks that expect
// silence pass a shorter time, such as 300ms, because they have to sit it out.
constexpr auto kWait = 5s;

// Short pauses between checks of something that has a deadline.
void pause_briefly() { std::this_thread::sleep_for(10ms); }

// A control-channel client: netstring frames of JSON.
class Client {
public:
    // Takes over the descriptor, which the destructor closes.
    explicit Client(int fd) : fd_(fd) {}
    // The source is left with -1 so that its destructor closes nothing; otherwise one descriptor
    // would be closed twice. Buffered bytes and frames move along, since they have left the socket
    // and can't be read again.
    Client(Client&& o) noexcept : fd_(std::exchange(o.fd_, -1)), carry_(std::move(o.carry_)), ready_(std::move(o.ready_)) {}
    Client(const Client&) = delete;
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Connects to the port, retrying until the engine listens or the deadline passes.
    static std::optional<Client> connect(std::uint16_t port, std::chrono::milliseconds within = kWait) {
        const auto deadline = Clock::now() + within;
        // The attempt comes before the deadline check, so a time of 0ms still makes exactly one
        // try. Tests use that to ask whether the port is open right now.
        do {
            // A socket whose connect failed is in an unspecified state, so each try gets a new
            // one. SOCK_CLOEXEC keeps it out of engines spawned later, where an inherited copy
            // would hold the connection open after this side closed it.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return Client(fd);
            ::close(fd);
            pause_briefly();
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

    // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
    // SIGPIPE that ends the test program. ASSERT only leaves this function, so the caller carries
    // on after a failure.
    void send_raw(std::string_view bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

    void request(const std::string& command, std::optional<std::string> params, const std::string& token) {
        JsonValue r{{"command", command}, {"token", token}};
        // Without params the key is left out of the request, not sent as null or as an empty
        // string.
        if (params) r["params"] = *params;
        send_raw(netstring_encode(to_json_compact(r)));
    }

    // The next frame as JSON; nullopt on end of stream or at the deadline.
    std::optional<JsonValue> next(std::chrono::milliseconds within = kWait) {
        auto frame = next_frame(within);
        if (!frame) return std::nullopt;
        // A frame that isn't JSON records a failure and then looks like the end of the stream to
        // the caller. Tests that expect such a frame use next_frame() instead.
        auto v = parse_json_value(*frame);
        EXPECT_TRUE(v.has_value()) << *frame;
        return v ? std::optional<JsonValue>(*v) : std::nullopt;
    }

    // Frames already buffered are handed out first, even if the peer has closed since. One read
    // may complete no frame or several, hence the loop; the deadline is fixed once and covers all
    // its reads.
    std::optional<std::string> next_frame(std::chrono::milliseconds within = kWait) {
        const auto deadline = Clock::now() + within;
        while (ready_.empty()) {
            if (!read_some(deadline)) return std::nullopt;
        }
        auto out = ready_.front();
        ready_.erase(ready_.begin());
        return out;
    }

    // True when the peer closes the connection before the deadline.
    bool closed_by_peer(std::chrono::milliseconds within = kWait) {
        const auto deadline = Clock::now() + within;
        while (Clock::now() < deadline) {
            // read_some() also fails on a timeout or a malformed frame, and eof_ tells those apart
            // from a real close. Frames that arrive before the close stay buffered for next().
            if (!read_some(deadline)) return eof_;
        }
        return false;
    }

    // Sends a request and returns its reply, skipping events.
    JsonValue call(const std::string& command, std::optional<std::string> params, const std::string& token) {
        request(command, std::move(params), token);
        // The first frame marked as a response is taken whatever its token; callers compare the
        // token themselves. Events met on the way are dropped, so a test that needs them must use
        // request() and next().
        while (auto v = next()) {
            if (v->value("response", false)) return *v;
        }
        ADD_FAILURE() << "no reply to " << command;
        return {};
    }

private:
    // One poll and one recv at most. False means the deadline passed, the connection ended or a
    // frame was malformed, and only the second of these sets eof_.
    bool read_some(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The remainder is cut to whole milliseconds, so 0.4 ms counts as expired. Returning here
        // also keeps a negative timeout from poll, which would take it as waiting without limit.
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buf[16384];
        const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
        // Zero is an orderly close. An error such as a connection reset counts as closed too, as a
        // peer that closes with unread input may cause one.
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        // carry_ joins one read to the next: "5:hel" followed by "lo," gives the frame "hello" on
        // the second read.
        auto frames = netstring_feed(carry_, std::string_view(buf, static_cast<std::size_t>(n)));
        EXPECT_TRUE(frames.has_value()) << "engine sent a bad frame";
        if (!frames) return false;
        ready_.insert(ready_.end(), frames->begin(), frames->end());
        return true;
    }

    int fd_ = -1;
    std::string carry_;
    // Complete frames not yet handed out, oldest first.
    std::vector<std::string> ready_;
    bool eof_ = false;
};

// Builds the complete expected reply. Tests compare whole objects, so a missing or additional
// field fails as well. The data is a string even for numbers, as in "150" for a volume.
JsonValue reply(const std::string& token, bool ok, const std::string& data) {
    return JsonValue{{"response", true}, {"token", token}, {"ok", ok}, {"data", data}};
}

// One stand-in engine process in a fresh engine folder, started as the back end starts it.
class FakeEngine {
public:
    // The defaults suit ordinary tests: loopback, and an authentication timeout of 15 s, well
    // above the 5 s waits. Other values are for testing the refused address and the timeout
    // itself.
    explicit FakeEngine(std::string listen = "127.0.0.1", std::uint32_t auth_timeout_ms = 15000)
        : port_(held_.port()) {
        const std::string config = fmt::format(
            "sip_transports\tudp,tcp,tls\nmodule_app\tsolvani.so\nsolvani_listen\t{}:{}\nsolvani_auth_timeout\t{}\n"
            "solvani_moh\tmoh.wav\n",
            listen, port_, auth_timeout_ms);
        // EXPECT rather than ASSERT, because ASSERT contains a return statement that a constructor
        // doesn't allow.
        EXPECT_TRUE(write_file_atomic(folder() / "config", config).has_value());
        EXPECT_TRUE(write_file_atomic(folder() / "accounts", "").has_value());
    }
    FakeEngine(const FakeEngine&) = delete;
    ~FakeEngine() {
        // The check matters because kill() with -1 would signal every process the user may signal.
        // SIGKILL also ends an engine told to ignore quit or to stop reading. The body runs before
        // the members go, so the process is gone before its port and folder are given up.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    const std::filesystem::path& folder() const { return dir_.path(); }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Spawns the engine and returns without waiting for it to listen; Client::connect() does the
    // retrying. A scenario is passed as a file whose path is in the environment.
    void start(const std::optional<std::string>& scenario = std::nullopt) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view v = *e;
            // Values inherited from the caller are dropped. Otherwise a leftover scenario would
            // steer a test that asked for none, and a second key entry would leave it open which
            // one the child finds.
            if (!v.starts_with("SOLVANI_CTRL_KEY=") && !v.starts_with("FAKE_ENGINE_SCENARIO=")) env_text.emplace_back(v);
        }
        env_text.push_back("SOLVANI_CTRL_KEY=" + kKey);
        if (scenario) {
            const auto file = folder() / "scenario.json";
            ASSERT_TRUE(write_file_atomic(file, *scenario).has_value());
            env_text.push_back("FAKE_ENGINE_SCENARIO=" + file.string());
        }
        std::vector<char*> env;
        // These pointers lead into env_text, so nothing may be added to it from here on: growing
        // the vector would move the strings.
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);

        std::string f = "-f", dir = folder().string(), c = "-c", a = "-a", agent = "Solvani/0.6.3";
        std::string exe = FAKE_ENGINE_PATH;
        std::vector<char*> argv{exe.data(), f.data(), dir.data(), c.data(), a.data(), agent.data(), nullptr};

        const auto log = (folder() / "engine.log").string();
        // The child carries these out in order. Output 1 must be opened before 2 is duplicated
        // from it, so that both streams write to one log through a shared offset. O_TRUNC begins
        // the log anew at each start.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), env.data());
        // Released before the assertion, which would otherwise return past it. posix_spawn reports
        // failure through its result, not through errno.
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
    }

    // The exit status once the process has ended within the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds within = kWait) {
        const auto deadline = Clock::now() + within;
        do {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // A reaped process id may be given to another process, so it is forgotten here and
                // the destructor won't signal it.
                pid_ = -1;
                // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137.
                // It can't be mistaken for the exit codes 0, 1 and 2 the tests expect.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            pause_briefly();
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

    bool running() {
        int status = 0;
        // With WNOHANG the result is 0 while the child lives. Sending signal 0 instead would also
        // succeed for a child that has ended but isn't reaped.
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    std::optional<Client> connect() { return Client::connect(port_); }

    // An authenticated control client.
    Client control() {
        auto c = connect();
        if (!c) {
            // Nothing can go on without the connection; leave no process behind.
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // abort() runs no destructors, so ~FakeEngine would not end the process; that is why
            // it is killed first. ASSERT is no option in a function that returns a value.
            ADD_FAILURE() << "the engine did not listen";
            std::abort();
        }
        EXPECT_EQ(c->call("auth", kKey, "t1"), reply("t1", true, ""));
        // The move is needed: *c is an lvalue and Client can't be copied.
        return std::move(*c);
    }

    // Sends one injection line and returns the engine's answer line.
    std::string inject(const std::string& line) { return inject_engine_line(folder(), line); }

    // A missing file reads as empty text, which lets a test poll for a file that the engine has
    // yet to write.
    std::string read(const char* name) const { return read_file(folder() / name).value_or(""); }

private:
    TempDir dir_;
    HeldPort held_;  // until the stand-in ends: no one else gets the port meanwhile
    // Initialised from held_, so it has to stay declared after it.
    std::uint16_t port_;
    // -1 until start() and again once wait_exit() has reaped the process.
    pid_t pid_ = -1;
};

std::string text_of(const JsonValue& v, const char* key) { return v.value(key, std::string{}); }

// Reads frames until an event of that type arrives.
std::optional<JsonValue> until_event(Client& c, const std::string& type) {
    // Replies and other events before the wanted one are dropped. The time limit applies to each
    // frame, not to the whole search.
    while (auto v = c.next()) {
        if (text_of(*v, "type") == type) return v;
    }
    return std::nullopt;
}

TEST(FakeEngine, RepliesToCommandsWithTheirTokens) {
    FakeEngine engine;
    engine.start();
    Client c = engine.control();
    struct Case {
        const char* command;
        std::optional<std::string> params;
        bool ok;
        std::string data;
    };
    // The cases share one connection, so a refused command must leave it usable for the next. The
    // last case shows that authenticating again with the right key is accepted.
    const std::vector<Case> cases = {
        {"lvversion", std::nullopt, true, "2"},
        {"lvvolume", "150", true, "150"},
        {"lvvolume", "401", false, "volume non valido"},
        {"lvvolume", "abc", false, "volume non valido"},
        {"ausrc", "lvaec,wasapi/default", true, ""},
        {"auplay", "lvaec,gain:wasapi/default", true, ""},
        {"lvmohfile", "missing.wav", false, "file di attesa non trovato: missing.wav"},
        {"lvmohfile", "../config", false, "file di attesa non trovato: ../config"},
        {"lvua", "not json", false, "parametri non validi"},
        {"uadel", "sip:9@nowhere.test", false, "account non trovato: sip:9@nowhere.test"},
        {"uadelall", std::nullopt, true, ""},
        {"lvunwatch", "*", true, ""},
        {"lvdial", "sip:9@nowhere.test sip:1@x", false, "account non trovato: sip:9@nowhere.test"},
        {"lvhold", "c9 on", false, "chiamata non trovata: c9"},
        {"accept", "c9", false, "chiamata non trovata: c9"},
        {"hangup", "c9 scode=486 reason=Busy", false, "chiamata non trovata: c9"},
        {"nope", std::nullopt, false, "comando sconosciuto: nope"},
        {"auth", kKey, true, ""},
    };
    // control() has used t1, so the first case gets t2 and the eighteenth t19.
    int n = 2;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.command);
        const auto token = fmt::format("t{}", n++);
        EXPECT_EQ(c.call(k.command, k.params, token), reply(token, k.ok, k.data));
    }
    // The listing is the JSON text of the devices, both lists present.
    const auto devices = c.call("lvdevices", std::nullopt, "tdev");
    ASSERT_TRUE(devices.value("ok", false));
    // The reply's data is a string that itself holds JSON, so it needs a second parse.
    auto listing = parse_json_value(text_of(devices, "data"));
    ASSERT_TRUE(listing.has_value());
    EXPECT_TRUE((*listing)["src"].is_array());
    EXPECT_TRUE((*listing)["play"].is_array());
    EXPECT_NE(engine.read("engine.log").find(std::string(engine_audio_driver()) + "/device/play: "), std::string::npos);
}

TEST(FakeEngine, RefusesWrongKeyAndCommandsBeforeAuth) {
    FakeEngine engine;
    engine.start();

    auto wrong = engine.connect();
    ASSERT_TRUE(wrong);
    // The refusal is answered first and the connection closed afterwards, so both can be checked
    // in this order.
    EXPECT_EQ(wrong->call("auth", std::string(kKey.size(), '0'), "t1"), reply("t1", false, "chiave non valida"));
    EXPECT_TRUE(wrong->closed_by_peer());

    auto shorter = engine.connect();
    ASSERT_TRUE(shorter);
    // A correct beginning is not enough: the first 63 of the 64 characters are refused like a
    // wrong key.
    EXPECT_EQ(shorter->call("auth", kKey.substr(0, 63), "t1"), reply("t1", false, "chiave non valida"));
    EXPECT_TRUE(shorter->closed_by_peer());

    auto early = engine.connect();
    ASSERT_TRUE(early);
    EXPECT_EQ(early->call("lvversion", std::nullopt, "t1"), reply("t1", false, "autenticazione richiesta"));
    EXPECT_TRUE(early->closed_by_peer());

    // None of that ended the engine: the right key still gets in.
    Client good = engine.control();
    EXPECT_EQ(good.call("lvversion", std::nullopt, "t2"), reply("t2", true, "2"));
}

TEST(FakeEngine, SecondClientCannotTakeOver) {
    FakeEngine engine;
    engine.start();
    Client first = engine.control();

    auto second = engine.connect();
    ASSERT_TRUE(second);
    // request() and not call(), because the second client gets no reply, only a close; call()
    // would record the missing reply as a failure.
    second->request("auth", kKey, "t1");
    EXPECT_TRUE(second->closed_by_peer());
    EXPECT_EQ(first.call("lvversion", std::nullopt, "t2"), reply("t2", true, "2"));

    // A connection waiting for auth is closed when another one authenticates.
    FakeEngine other;
    other.start();
    // Connects but sends nothing, so it is still unauthenticated when the next client's key is
    // accepted.
    auto waiting = other.connect();
    ASSERT_TRUE(waiting);
    Client winner = other.control();
    EXPECT_TRUE(waiting->closed_by_peer());
}

TEST(FakeEngine, ClosesUnauthenticatedConnectionAfterAuthTimeout) {
    FakeEngine engine("127.0.0.1", 300);
    engine.start();
    auto c = engine.connect();
    ASSERT_TRUE(c);
    const auto since = Clock::now();
    EXPECT_TRUE(c->closed_by_peer());
    // The engine's 300 ms may begin a little before this clock does, so the bound is 250 ms.
    EXPECT_GE(Clock::now() - since, 250ms);
    // Only the connection ends here. The engine itself ends when an authenticated connection goes
    // away.
    EXPECT_TRUE(engine.running());
}

TEST(FakeEngine, JournalHidesSecretsAndQuitEndsTheEngine) {
    const std::string password = "pw-Segreto-4711";
    FakeEngine engine;
    engine.start();
    Client c = engine.control();
    const std::string line = "\"Ufficio\" <sip:201@example.test;transport=udp>;regint=300;answermode=manual";
    const std::string params = to_json_compact(JsonValue{{"line", line}, {"password", password}});
    EXPECT_EQ(c.call("lvua", params, "t2"), reply("t2", true, ""));
    // This works because the event follows the reply; call() would have thrown away one that came
    // earlier.
    auto registered = until_event(c, "REGISTER_OK");
    ASSERT_TRUE(registered);
    EXPECT_EQ(text_of(*registered, "class"), "register");
    EXPECT_EQ(text_of(*registered, "accountaor"), "sip:201@example.test");

    EXPECT_EQ(c.call("quit", std::nullopt, "t3"), reply("t3", true, ""));
    EXPECT_TRUE(c.closed_by_peer());
    EXPECT_EQ(engine.wait_exit(), 0);

    const std::string masked = to_json_compact(JsonValue{{"line", line}, {"password", "***"}});
    // One line per command: its name, a space and the parameters if there are any, then a tab and
    // the token. The key is masked as a whole, but of the lvua parameters only the password.
    EXPECT_EQ(engine.read("fake-engine.journal"), "auth ***\tt1\nlvua " + masked + "\tt2\nquit\tt3\n");
    // Done after the engine has exited, when nothing more can be written. The key reaches the
    // engine through the environment and the control channel, so no file should hold it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(engine.folder())) {
        if (!entry.is_regular_file()) continue;
        const auto bytes = read_file(entry.path()).value_or("");
        EXPECT_EQ(bytes.find(kKey), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path();
    }
    EXPECT_NE(engine.read("fake-engine.pid"), "");
}

TEST(FakeEngine, EndsWhenItsControlConnectionEnds) {
    struct Case {
        const char* name;
        std::string bytes;  // sent before closing; empty: just close
    };
    // "12a" has a letter where a digit or colon belongs, and "3:abcX" an X in place of the closing
    // comma. 4194305 is 4 MiB plus one byte; only the header is sent, so the length alone must
    // lead to the refusal.
    const std::vector<Case> cases = {
        {"peer closes", ""},
        {"bad header", "12a"},
        {"missing terminator", "3:abcX"},
        {"frame too large", "4194305:"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FakeEngine engine;
        engine.start();
        {
            // The inner block ends the client's life before the wait below. With no bytes to send,
            // that close is the only thing that ends the engine.
            Client c = engine.control();
            if (!k.bytes.empty()) {
                c.send_raw(k.bytes);
                EXPECT_TRUE(c.closed_by_peer());
            }
        }
        // A malformed frame ends the engine with the same status 0 as an ordinary close.
        EXPECT_EQ(engine.wait_exit(), 0);
    }
}

TEST(FakeEngine, InjectionsReachTheControlConnection) {
    FakeEngine engine;
    engine.start();
    Client c = engine.control();

    struct stat st{};
    ASSERT_EQ(::stat((engine.folder() / "fake-engine.sock").c_str(), &st), 0);
    // The injection socket is open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const JsonValue incoming{{"event", true},
                             {"class", "call"},
                             {"type", "CALL_INCOMING"},
                             {"id", "in-1"},
                             {"direction", "incoming"},
                             {"accountaor", "sip:201@example.test"},
                             {"peeruri", "sip:300@example.test"}};
    EXPECT_EQ(engine.inject(to_json_compact(JsonValue{{"send", incoming}})), "{\"ok\":true}");
    EXPECT_EQ(c.next(), incoming);
    // "send" takes a JSON object and "frame" any text, which the engine wraps as a netstring.
    // "raw" goes out untouched, so its text carries its own length and comma.
    EXPECT_EQ(engine.inject(R"({"frame":"not json"})"), "{\"ok\":true}");
    EXPECT_EQ(c.next_frame(), "not json");
    EXPECT_EQ(engine.inject(R"({"raw":"5:hello,"})"), "{\"ok\":true}");
    EXPECT_EQ(c.next_frame(), "hello");

    // The injected call can be answered and ended.
    EXPECT_EQ(c.call("accept", "in-1", "t2"), reply("t2", true, ""));
    auto established = until_event(c, "CALL_ESTABLISHED");
    ASSERT_TRUE(established);
    EXPECT_EQ(text_of(*established, "id"), "in-1");
    EXPECT_EQ(c.call("hangup", "in-1 scode=486 reason=Busy", "t3"), reply("t3", true, ""));
    auto closed = until_event(c, "CALL_CLOSED");
    ASSERT_TRUE(closed);
    // The code and reason given to hangup come back joined in the event's param.
    EXPECT_EQ(text_of(*closed, "param"), "486 Busy");

    // Unlike a close by the client, a dropped connection leaves the engine running, and injections
    // are still answered, now with an error.
    EXPECT_EQ(engine.inject(R"({"drop":true})"), "{\"ok\":true}");
    EXPECT_TRUE(c.closed_by_peer());
    EXPECT_EQ(engine.inject(R"({"frame":"x"})"), R"({"error":"nessuna connessione di controllo"})");
    EXPECT_TRUE(engine.running());
    // The one control session is over: nobody connects again.
    EXPECT_FALSE(Client::connect(engine.port(), 0ms).has_value());

    engine.inject(R"({"die":true})");
    EXPECT_EQ(engine.wait_exit(), 1);
}

TEST(FakeEngine, AnInjectorThatNeverReadsItsAnswersDoesNotStallTheEngine) {
    FakeEngine engine;
    engine.start();
    Client c = engine.control();
    // A plain socket in place of inject(), which would read the answer to each line.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, (engine.folder() / "fake-engine.sock").c_str(), sizeof(a.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // Far more answers than a socket holds, none of them read.
    std::string lines;
    // Every line also puts an event on the control connection, so 5000 of them wait there unread
    // as well. The line break is a separate literal because a raw string would keep the backslash.
    for (int i = 0; i < 5000; ++i) lines += R"({"send":{"event":true,"type":"X"}})" "\n";
    std::string_view left = lines;
    const auto deadline = Clock::now() + kWait;
    while (!left.empty() && Clock::now() < deadline) {
        // A blocking send would hang the test if the engine stopped reading. A partial send moves
        // the view forward, and a full buffer leads to a pause and another try until the deadline.
        const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) left.remove_prefix(static_cast<std::size_t>(n));
        else pause_briefly();
    }
    EXPECT_TRUE(left.empty());
    // The engine still serves its control connection.
    EXPECT_EQ(c.call("lvversion", std::nullopt, "t2"), reply("t2", true, "2"));
    ::close(fd);
}

TEST(FakeEngine, StopsReadingWhenTheScenarioSaysSo) {
    FakeEngine engine;
    engine.start(R"({"stop_reading_after":"lvversion"})");
    {
        Client c = engine.control();
        // The command that triggers the stop is still answered; only what follows it goes unread.
        EXPECT_EQ(c.call("lvversion", std::nullopt, "t2"), reply("t2", true, "2"));
        c.request("quit", std::nullopt, "t3");
        EXPECT_EQ(c.next(300ms), std::nullopt);
    }
    // Neither the quit nor the end of the connection was noticed.
    EXPECT_EQ(engine.wait_exit(300ms), std::nullopt);
    EXPECT_EQ(engine.read("fake-engine.journal"), "auth ***\tt1\nlvversion\tt2\n");
}

TEST(FakeEngine, FollowsTheScenario) {
    FakeEngine engine;
    // The json delimiter is needed because the device line contains a closing parenthesis followed
    // by a quote, which would end a plain raw string.
    engine.start(R"json({
        "version": "1",
        "refuse": {"lvxfer": "non ora"},
        "delay_ms": {"lvversion": 300},
        "unanswered": ["lvdevices"],
        "ext_states": {"sip:202@example.test": "busy"},
        "outgoing": [{"type": "CALL_RINGING", "after_ms": 20}, {"type": "CALL_ESTABLISHED", "after_ms": 20}],
        "outgoing_by_target": {
            "sip:486@example.test": [{"type": "CALL_CLOSED", "param": "486 Busy Here"}],
            "sip:301@example.test": [{"type": "CALL_RINGING", "after_ms": 400}]
        },
        "device_lines": ["wasapi/device/src: Microfono USB ({0.0.1.00000000}.{usb})"]
    })json");
    Client c = engine.control();
    const auto account = to_json_compact(JsonValue{{"line", "<sip:201@example.test;transport=udp>;regint=300"}, {"password", ""}});
    EXPECT_EQ(c.call("lvua", account, "t2"), reply("t2", true, ""));
    ASSERT_TRUE(until_event(c, "REGISTER_OK"));

    // A delayed reply is overtaken by a later request; an unanswered one never comes.
    c.request("lvversion", std::nullopt, "t3");
    c.request("lvdevices", std::nullopt, "t4");
    c.request("lvvolume", "80", "t5");
    // Sent third but answered first, since t3 is held back for 300 ms. If t4 were answered after
    // all, its reply would turn up here or in the next check.
    EXPECT_EQ(c.next(), reply("t5", true, "80"));
    EXPECT_EQ(c.next(), reply("t3", true, "1"));
    EXPECT_EQ(c.call("lvxfer", "a b", "t6"), reply("t6", false, "non ora"));

    EXPECT_EQ(c.call("lvwatch", "sip:202@example.test sip:203@example.test", "t7"), reply("t7", true, ""));
    // One event per address, in the order requested: 202 is busy by the scenario, and 203, which
    // it doesn't list, is free.
    for (const char* state : {"busy", "free"}) {
        auto ext = c.next();
        ASSERT_TRUE(ext);
        EXPECT_EQ(text_of(*ext, "type"), "EXT_STATE");
        EXPECT_EQ(text_of(*ext, "state"), state);
    }

    const auto dialled = c.call("lvdial", "sip:201@example.test sip:300@example.test", "t8");
    ASSERT_TRUE(dialled.value("ok", false));
    const auto id = text_of(dialled, "data");
    // CALL_OUTGOING comes without being in the scenario; its two steps follow in their listed
    // order.
    for (const char* type : {"CALL_OUTGOING", "CALL_RINGING", "CALL_ESTABLISHED"}) {
        auto ev = c.next();
        ASSERT_TRUE(ev);
        EXPECT_EQ(text_of(*ev, "type"), type);
        EXPECT_EQ(text_of(*ev, "id"), id);
        EXPECT_EQ(text_of(*ev, "direction"), "outgoing");
        EXPECT_EQ(text_of(*ev, "accountaor"), "sip:201@example.test");
        EXPECT_EQ(text_of(*ev, "peeruri"), "sip:300@example.test");
    }
    EXPECT_EQ(c.call("lvhold", id + " on", "t9"), reply("t9", true, ""));
    EXPECT_EQ(c.call("hangup", id, "t10"), reply("t10", true, ""));
    // The empty object replaces a frame that never came, so the check fails on an empty type
    // instead of reading an empty optional.
    EXPECT_EQ(text_of(c.next().value_or(JsonValue::object()), "type"), "CALL_CLOSED");

    // A busy target closes right after it starts; a step of a closed call is never sent.
    ASSERT_TRUE(c.call("lvdial", "sip:201@example.test sip:486@example.test", "t11").value("ok", false));
    EXPECT_EQ(text_of(c.next().value_or(JsonValue::object()), "type"), "CALL_OUTGOING");
    auto busy = c.next();
    ASSERT_TRUE(busy);
    EXPECT_EQ(text_of(*busy, "type"), "CALL_CLOSED");
    EXPECT_EQ(text_of(*busy, "param"), "486 Busy Here");
    const auto again = c.call("lvdial", "sip:201@example.test sip:301@example.test", "t12");
    EXPECT_EQ(text_of(c.next().value_or(JsonValue::object()), "type"), "CALL_OUTGOING");
    EXPECT_EQ(c.call("hangup", text_of(again, "data"), "t13"), reply("t13", true, ""));
    EXPECT_EQ(text_of(c.next().value_or(JsonValue::object()), "type"), "CALL_CLOSED");
    // The ringing step for this target was due after 400 ms, so 800 ms of silence shows that
    // hanging up cancelled it.
    EXPECT_EQ(c.next(800ms), std::nullopt);

    EXPECT_NE(engine.read("engine.log").find("wasapi/device/src: Microfono USB ({0.0.1.00000000}.{usb})"), std::string::npos);
}

// Whether the process has ended (gone, or a zombie nobody has reaped yet).
bool ended(pid_t pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    // The process name stands in parentheses and may contain some itself, so the last one is
    // searched. In "42 (sh) Z 1" it is at index 6 and the state letter at index 8.
    const auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

TEST(FakeEngine, EndsWhenTheProgramThatStartedItDies) {
    // Never started through start(): it only supplies the folder, the configuration and the port.
    // Its pid_ stays -1, so the destructor signals nothing.
    FakeEngine engine;
    // A shell starts the engine in the background and, once the engine runs,
    // exits without stopping it, as a crashing test would.
    std::string sh = "/bin/sh", dash_c = "-c",
                script = "\"$0\" -f \"$1\" -c -a Solvani/0.6.3 >/dev/null 2>&1 & "
                         "while [ ! -s \"$1/fake-engine.pid\" ]; do sleep 0.01; done",
                exe = FAKE_ENGINE_PATH, dir = engine.folder().string();
    // After -c and the script, sh takes the next arguments as $0 and $1, here the engine's path
    // and its folder.
    std::vector<char*> argv{sh.data(), dash_c.data(), script.data(), exe.data(), dir.data(), nullptr};
    std::string key = "SOLVANI_CTRL_KEY=" + kKey;
    std::string path = "PATH=/usr/bin:/bin";
    std::vector<char*> env{key.data(), path.data(), nullptr};
    pid_t shell = -1;
    ASSERT_EQ(::posix_spawn(&shell, sh.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
    // Once this returns, the engine has lost its parent. It was never a child of the test, so
    // waitpid can't watch it and ended() looks in /proc.
    ASSERT_EQ(::waitpid(shell, nullptr, 0), shell);

    pid_t pid = 0;
    // Both loops below share this deadline. An absent pid file reads as empty text, which atoi
    // turns into 0, so the first loop goes on.
    const auto deadline = Clock::now() + kWait;
    while ((pid = std::atoi(engine.read("fake-engine.pid").c_str())) <= 0 && Clock::now() < deadline) pause_briefly();
    ASSERT_GT(pid, 0);
    while (!ended(pid) && Clock::now() < deadline) pause_briefly();
    EXPECT_TRUE(ended(pid));
    // Leaves no engine behind when the check above has failed.
    if (!ended(pid)) ::kill(pid, SIGKILL);
}

TEST(FakeEngine, StartupModes) {
    {
        SCOPED_TRACE("non-loopback listen address");
        FakeEngine engine("0.0.0.0");
        engine.start();
        // A refused address gives status 2, apart from the 1 of an engine told to exit at once.
        EXPECT_EQ(engine.wait_exit(), 2);
        EXPECT_NE(engine.read("engine.log").find("indirizzo di ascolto rifiutato"), std::string::npos);
    }
    {
        SCOPED_TRACE("exit at once");
        FakeEngine engine;
        engine.start(R"({"exit_at_once": true})");
        EXPECT_EQ(engine.wait_exit(), 1);
    }
    {
        SCOPED_TRACE("never listens");
        FakeEngine engine;
        engine.start(R"({"listen": false})");
        // Once the injection socket answers, start-up is over: the port stays closed.
        EXPECT_EQ(engine.inject(R"({"frame":"x"})"), R"({"error":"nessuna connessione di controllo"})");
        EXPECT_FALSE(Client::connect(engine.port(), 0ms).has_value());
        EXPECT_TRUE(engine.running());
    }
    {
        SCOPED_TRACE("ignores quit");
        FakeEngine engine;
        engine.start(R"({"ignore_quit": true})");
        Client c = engine.control();
        // The quit is acknowledged as usual, but the connection stays open and the next command is
        // served.
        EXPECT_EQ(c.call("quit", std::nullopt, "t2"), reply("t2", true, ""));
        EXPECT_EQ(c.call("lvversion", std::nullopt, "t3"), reply("t3", true, "2"));
        EXPECT_TRUE(engine.running());
    }
}

}  // namespace
}  // namespace solvani
