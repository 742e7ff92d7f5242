// The real engine's control channel: the authentication gate, one control
// connection, its stop, and an engine that cannot listen.

#include <fstream>

#include "json/json_text_reader.hpp"
#include "netstring/netstring.hpp"
#include "platform/socket.hpp"
#include "sip/sip_fixture.hpp"

namespace solvani {
namespace {

// A client of the control channel of our own, to do what the back end never does.
class ControlClient {
public:
    // The engine may have been spawned only a moment before, so a 300 ms connect is retried for up
    // to 10 s. A failure is recorded without stopping the test body, which then goes on with a
    // default stream.
    explicit ControlClient(std::uint16_t port) {
        EXPECT_TRUE(eventually(
            [&] {
                auto c = connect_loopback(port, 300ms);
                if (c) s_ = std::move(*c);
                return c.has_value();
            },
            10s));
    }

    // A failed write is not reported here; the test notices it when next() brings no answer.
    void send(const JsonValue& request) { (void)s_.write_all(netstring_encode(request.dump())); }
    void request(std::string_view command, std::string_view params) {
        // Tokens count up from t1 on each connection, which is why the first reply on any client
        // is compared with "t1".
        send(JsonValue{{"command", command}, {"params", params}, {"token", "t" + std::to_string(++token_)}});
    }

    // The next message, or nothing once the connection has ended or `timeout` passed.
    std::optional<JsonValue> next(std::chrono::milliseconds timeout = 5s) {
        // Fixed once, so a message that arrives in pieces cannot stretch the wait beyond
        // `timeout`.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (queued_.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{s_.native(), POLLIN, 0};
            // The remainder is cut to whole milliseconds, so less than 1 ms left counts as
            // expired. The check comes before poll because a negative time-out would make poll
            // wait without limit.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            std::byte buf[4096];
            auto n = s_.read(buf);
            // A read error, such as a reset, counts as closed just like an orderly end of stream.
            // A mere time-out leaves closed_ false, and closed_without_data() relies on that
            // difference.
            if (!n || *n == 0) {
                closed_ = true;
                return std::nullopt;
            }
            // One read may hold several messages or only part of one: carry_ goes into every call
            // to keep the unfinished rest, and the loop reads on until a whole message is queued.
            auto got = netstring_feed(carry_, std::string_view(reinterpret_cast<const char*>(buf), *n));
            if (!got) return std::nullopt;
            for (auto& payload : *got) queued_.push_back(parse_json_value(payload).value());
        }
        JsonValue v = std::move(queued_.front());
        queued_.erase(queued_.begin());
        return v;
    }

    // Closed by the engine within `timeout`, with nothing (more) sent.
    bool closed_without_data(std::chrono::milliseconds timeout = 5s) {
        // Both conditions are needed: next() also returns nothing on a time-out or on bad framing,
        // and neither of those is a close. A message that arrives instead is consumed and makes
        // the answer false.
        const auto got = next(timeout);
        return !got && closed_;
    }

private:
    TcpStream s_;
    std::string carry_;
    std::vector<JsonValue> queued_;
    int token_ = 0;
    bool closed_ = false;
};

// The engine started by hand, with a key and a control port of the test's own.
class HandStartedEngine {
public:
    HandStartedEngine(const std::filesystem::path& folder, std::uint16_t control_port, std::string key,
                      std::uint32_t auth_timeout_ms, std::string_view listen_host = "127.0.0.1")
        : folder_(folder) {
        std::filesystem::create_directories(folder);
        EngineOptions o;
        o.executable = SOLVANI_ENGINE_LAUNCHER;
        o.engine_folder = folder;
        o.auth_timeout = auth_timeout_ms;
        std::string config = engine_config_text(o, control_port, false);
        const std::string loopback = "solvani_listen\t127.0.0.1:";
        // Only the host in the generated config is swapped, so a test can ask for an address the
        // normal start would not write. Should the generated line change its form, find() yields
        // npos and replace() throws instead of leaving the host as it was.
        config.replace(config.find(loopback), loopback.size(), "solvani_listen\t" + std::string(listen_host) + ":");
        // The temporary streams close at the end of their statements, so both files are complete
        // on disk before the engine is spawned.
        std::ofstream(folder / "config", std::ios::binary) << config;
        std::ofstream(folder / "accounts", std::ios::binary);
        ProcessSpec spec;
        spec.program = o.executable;
        spec.args = {"-f", folder.string(), "-c", "-a", o.user_agent};
        spec.working_dir = folder;
        spec.output_file = folder / "engine.log";
        spec.extra_env = {{"SOLVANI_ENGINE_AUDIO", "null"},
                          {"SOLVANI_ENGINE_SIP_LISTEN", "127.0.0.1:0"}};
        // Without a key no variable is added at all, which is what the "no key" case needs.
        if (!key.empty()) spec.extra_env.emplace_back("SOLVANI_CTRL_KEY", key);
        auto p = spawn_process(spec);
        EXPECT_TRUE(p) << p.error().message();
        if (p) process_ = std::move(*p);
    }
    ~HandStartedEngine() {
        if (process_) {
            (void)process_->kill();
            (void)process_->wait();
        }
    }

    [[nodiscard]] int pid() const { return process_ ? process_->pid() : -1; }
    bool ends_within(std::chrono::milliseconds timeout) {
        // An engine that never started gives false, so a failed spawn cannot pass for one that
        // ended. A try_wait() without a value counts as ended.
        return process_ && eventually([&] { return process_->try_wait().value_or(true); }, timeout);
    }
    [[nodiscard]] std::string log() const { return slurp(folder_ / "engine.log"); }

private:
    std::filesystem::path folder_;
    std::optional<Process> process_;
};

const std::string key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(SipChannelTest, AuthenticationGateAndOneControlConnection) {
    TempDir dir;
    const HeldPort held;
    const std::uint16_t port = held.port();
    // 700 ms to authenticate: long enough for the clients that send auth straight away, short
    // enough for the silent one to be dropped within the 3 s allowed below.
    HandStartedEngine engine(dir.path() / "engine", port, key, 700);

    ControlClient early(port);  // says nothing: closed when its time is up
    ControlClient impatient(port);
    impatient.request("lvversion", "");
    auto refused = impatient.next();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (JsonValue{{"data", "autenticazione richiesta"}, {"ok", false}, {"response", true}, {"token", "t1"}}));
    EXPECT_TRUE(impatient.closed_without_data());

    ControlClient wrong(port);
    // As long as the real key, 64 characters, so the refusal has to come from its content and not
    // its length.
    wrong.request("auth", std::string(64, 'f'));
    auto bad_key = wrong.next();
    ASSERT_TRUE(bad_key);
    EXPECT_EQ(bad_key->value("data", ""), "chiave non valida");
    // The default is the opposite of what is expected, so a reply lacking "ok" fails the check
    // too.
    EXPECT_FALSE(bad_key->value("ok", true));
    EXPECT_TRUE(wrong.closed_without_data());

    // Nothing has been read from this connection until now. Had the engine sent anything before
    // closing, it would still be waiting in the socket and next() would return it.
    EXPECT_TRUE(early.closed_without_data(3s));  // the time-out, with no event before it

    ControlClient waiting(port);
    ControlClient control(port);
    control.request("auth", key);
    auto ok = control.next();
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (JsonValue{{"data", ""}, {"ok", true}, {"response", true}, {"token", "t1"}}));
    EXPECT_TRUE(waiting.closed_without_data());  // another connection waiting for auth
    ControlClient second(port);
    EXPECT_TRUE(second.closed_without_data());  // and any later one

    control.request("lvversion", "");
    auto version = control.next();
    ASSERT_TRUE(version);
    // The same protocol version is expected as a number by the media tests; the two change
    // together.
    EXPECT_EQ(version->value("data", ""), "2");

    // An account over TLS would not have its server's certificate checked.
    control.request("lvua", JsonValue{{"line", "<sip:alice@example.test;transport=tls>;regint=0"}, {"password", "pw"}}.dump());
    auto tls = control.next();
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->value("data", ""),
              "TLS non disponibile con questo motore: il certificato del server non verrebbe verificato");
    EXPECT_FALSE(tls->value("ok", true));

    // Accepted over UDP, unlike the TLS account above, so the engine has really taken in this line
    // and password before its log is searched for them.
    const std::string password = "pAssw0rd-segreta";
    const std::string line = "<sip:alice@127.0.0.1:5999;transport=udp>;auth_user=alice7;regint=0";
    control.request("lvua", JsonValue{{"line", line}, {"password", password}}.dump());
    auto added = control.next();
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->value("ok", false)) << added->dump();

    // The key left the engine's environment; neither it, the password nor
    // the account line reached the engine's log.
    EXPECT_EQ(slurp("/proc/" + std::to_string(engine.pid()) + "/environ").find(key), std::string::npos);
    // Read only after lvua was answered, so whatever the engine logged while handling the account
    // is covered.
    const std::string log = engine.log();
    EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find(line), std::string::npos);

    control.request("quit", "");
    // The engine answers quit before it ends, so the reply is read first and the exit awaited
    // after it.
    auto bye = control.next();
    ASSERT_TRUE(bye);
    EXPECT_TRUE(bye->value("ok", false));
    EXPECT_TRUE(engine.ends_within(3s));
}

TEST(SipChannelTest, TheEngineEndsWhenItsControlConnectionDoes) {
    TempDir dir;
    const HeldPort held;
    const std::uint16_t port = held.port();
    // The 15 s allowed for authentication far exceed the 3 s wait below, so an engine that ends in
    // time did not end through that time-out.
    HandStartedEngine engine(dir.path() / "engine", port, key, 15000);
    {
        ControlClient control(port);
        control.request("auth", key);
        // Waiting for the reply makes sure auth was handled before the scope closes the
        // connection.
        ASSERT_TRUE(control.next());
    }
    EXPECT_TRUE(engine.ends_within(3s)) << engine.log();
}

TEST(SipChannelTest, AnEngineThatCannotListenEndsAtOnce) {
    struct Case {
        const char* what;
        bool port_taken;
        std::string key;
        const char* host;
    };
    // Each row has exactly one thing wrong, so an engine that ends can be put down to that row's
    // cause.
    const Case cases[] = {
        {"port in use", true, key, "127.0.0.1"},
        {"no key", false, "", "127.0.0.1"},
        {"not loopback", false, key, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto holder = TcpListener::bind_loopback(0);
        ASSERT_TRUE(holder);
        const HeldPort held;
        // The holder listens in every case, but only "port in use" points the engine at it. It is
        // declared before the engine and so keeps the port until the engine is gone.
        const std::uint16_t port = c.port_taken ? holder->port() : held.port();
        HandStartedEngine engine(dir.path() / "engine", port, c.key, 15000, c.host);
        EXPECT_TRUE(engine.ends_within(3s)) << engine.log();
    }
}

TEST(SipChannelTest, QuitEndsTheEngineWithASilentRegistrar) {
    TempDir dir;
    Sipp registrar(dir.path(), "registrar", Sipp::Options("registrar_silent.xml"));
    RealEngine engine(dir.path() / "engine");
    ASSERT_TRUE(engine.started());
    engine.add_account("sip:alice@127.0.0.1:" + std::to_string(registrar.port()), "", 300);
    // The account must be registered before the stop, or there would be no registration to
    // withdraw.
    ASSERT_TRUE(engine.wait_call_event("REGISTER_OK"));
    const auto start = std::chrono::steady_clock::now();
    engine_stop(engine.engine());  // "quit", then it must end by itself: a kill would come after 3 s
    // The limit lies below the 3 s after which a kill would come, so a killed engine cannot pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    // The unregistration was sent, and left unanswered.
    EXPECT_TRUE(registrar.succeeded());
    // One REGISTER to register and one to unregister. Counted after succeeded(), when SIPp has
    // ended and its message log is complete.
    EXPECT_EQ(registrar.received_requests("REGISTER").size(), 2U);
}

}  // namespace
}  // namespace solvani
