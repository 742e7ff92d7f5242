#include "server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "json/json_record.hpp"
#include "json/json_text_reader.hpp"
#include "netstring/netstring.hpp"

namespace solvani::fake_engine {

namespace {

using Clock = std::chrono::steady_clock;

// Unauthenticated connections waiting for "auth" at the same time.
constexpr std::size_t max_pending = 8;
// An injection line longer than this closes the injecting client.
constexpr std::size_t max_injection_line = 8u << 20;
// So do this many bytes of answers it has not read.
constexpr std::size_t max_injection_backlog = 1u << 20;
// How often the engine checks that the program that started it still runs.
constexpr int parent_check_ms = 250;

template <class... Args>
void log(fmt::format_string<Args...> f, Args&&... args) {
    std::fputs(fmt::format("fake-engine: {}\n", fmt::format(f, std::forward<Args>(args)...)).c_str(), stdout);
    std::fflush(stdout);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class Server {
public:
    Server(const ServerOptions& options, const Scenario& scenario, Simulator& sim)
        : opt_(options), scenario_(scenario), sim_(sim) {}

    ~Server() {
        for (auto& c : conns_) ::close(c.fd);
        for (auto& i : injectors_) ::close(i.fd);
        if (listener_ >= 0) ::close(listener_);
        if (injection_ >= 0) {
            ::close(injection_);
            std::error_code ec;
            std::filesystem::remove(socket_path(), ec);
        }
        if (journal_ >= 0) ::close(journal_);
    }

    int run() {
        if (!open_journal() || !open_injection()) return 2;
        if (scenario_.listen) {
            if (!open_listener()) return 2;
        } else {
            log("scenario: nessun ascolto sulla porta di controllo");
        }
        while (!done_) {
            if (!poll_once()) return 2;
        }
        return exit_code_;
    }

private:
    struct Conn {
        int fd = -1;
        std::uint64_t id = 0;
        bool authed = false;
        std::string carry;
        Clock::time_point auth_deadline;
        bool deaf = false;  // the scenario's stop_reading_after has come: never read again
    };
    struct Injector {
        int fd = -1;
        std::string buffer;
        std::string out;  // answers not yet taken by the injecting client
        bool closed = false;
    };

    std::filesystem::path socket_path() const { return opt_.folder / "fake-engine.sock"; }

    bool open_journal() {
        const auto path = opt_.folder / "fake-engine.journal";
        journal_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        if (journal_ < 0) {
            log("impossibile aprire il giornale {}: {}", path.string(), std::strerror(errno));
            return false;
        }
        return true;
    }

    bool open_injection() {
        const auto path = socket_path();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.native().size() >= sizeof(addr.sun_path)) {
            log("percorso del socket di iniezione troppo lungo: {}", path.string());
            return false;
        }
        std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        injection_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Created owner-only from the start, not narrowed afterwards.
        const mode_t old = ::umask(0077);
        const int rc = injection_ < 0 ? -1 : ::bind(injection_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::umask(old);
        if (rc != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(injection_, 8) != 0) {
            log("socket di iniezione non disponibile: {}", std::strerror(errno));
            return false;
        }
        return true;
    }

    bool open_listener() {
        sockaddr_storage addr{};
        socklen_t len = 0;
        if (opt_.listen_ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(opt_.listen_port);
            ::inet_pton(AF_INET6, opt_.listen_host.c_str(), &a.sin6_addr);
            std::memcpy(&addr, &a, sizeof(a));
            len = sizeof(a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(opt_.listen_port);
            ::inet_pton(AF_INET, opt_.listen_host.c_str(), &a.sin_addr);
            std::memcpy(&addr, &a, sizeof(a));
            len = sizeof(a);
        }
        listener_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (listener_ < 0 || ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
            ::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(listener_, 8) != 0) {
            log("impossibile ascoltare sulla porta di controllo: {}", std::strerror(errno));
            return false;
        }
        log("in ascolto sulla porta di controllo");
        return true;
    }

    void journal(std::string line) {
        line.push_back('\n');
        if (journal_ >= 0 && ::write(journal_, line.data(), line.size()) < 0) log("scrittura del giornale non riuscita");
    }

    Conn* find(std::uint64_t id) {
        for (auto& c : conns_) {
            if (c.id == id) return &c;
        }
        return nullptr;
    }

    Conn* control() { return control_ ? find(*control_) : nullptr; }

    // Closes a connection; losing the control connection ends the engine
    // unless the test asked for the drop.
    void close_conn(std::uint64_t id, bool dropped = false) {
        Conn* c = find(id);
        if (c == nullptr) return;
        ::shutdown(c->fd, SHUT_RDWR);
        ::close(c->fd);
        const bool was_control = control_ == id;
        std::erase_if(conns_, [id](const Conn& x) { return x.id == id; });
        if (!was_control) return;
        control_.reset();
        if (dropped) {
            // The one control session is over: nobody may connect again.
            if (listener_ >= 0) ::close(listener_);
            listener_ = -1;
            log("connessione di controllo chiusa su richiesta; il processo resta attivo");
        } else {
            log("connessione di controllo chiusa; uscita");
            done_ = true;
        }
    }

    void send_to(std::uint64_t id, std::string_view bytes) {
        Conn* c = find(id);
        if (c != nullptr && !write_all(c->fd, bytes)) close_conn(id);
    }

    void reply(std::uint64_t id, const std::string& token, bool ok, const std::string& data) {
        const JsonValue r{{"response", true}, {"token", token}, {"ok", ok}, {"data", data}};
        send_to(id, netstring_encode(to_json_compact(r)));
    }

    void send_events(std::uint64_t id, const std::vector<TimedEvent>& events) {
        auto at = Clock::now();
        for (const auto& ev : events) {
            at += std::chrono::milliseconds(ev.after_ms);
            auto fire = [this, id, ev] {
                if (control_ != id || !sim_.apply_step(ev)) return;
                send_to(id, netstring_encode(to_json_compact(ev.event)));
            };
            if (at <= Clock::now()) fire();
            else schedule(at, fire);
        }
    }

    void schedule(Clock::time_point at, std::function<void()> fn) { timers_.emplace(std::pair{at, seq_++}, std::move(fn)); }

    void on_payload(Conn& c, const std::string& payload) {
        auto parsed = parse_json_value(payload);
        if (!parsed || !parsed->is_object() || !parsed->value("token", JsonValue()).is_string()) {
            // Without a token there is nobody to answer; the payload may hold a key, so it is not shown.
            journal("(richiesta non valida)");
            log("richiesta non valida ignorata ({} byte)", payload.size());
            return;
        }
        const JsonValue& req = *parsed;
        const std::string token = req["token"].get<std::string>();
        const std::uint64_t id = c.id;
        const JsonValue command_v = req.value("command", JsonValue());
        const JsonValue params_v = req.value("params", JsonValue());
        if (!command_v.is_string() || (req.contains("params") && !params_v.is_string())) {
            journal("(richiesta non valida)");
            reply(id, token, false, "richiesta non valida");
            return;
        }
        const std::string command = command_v.get<std::string>();
        std::optional<std::string> params;
        if (req.contains("params")) params = params_v.get<std::string>();
        journal(fmt::format("{}\t{}", journal_line(command, params), token));

        if (!c.authed && command != "auth") {
            log("comando {} prima dell'autenticazione: connessione chiusa", command);
            reply(id, token, false, "autenticazione richiesta");
            close_conn(id);
            return;
        }
        if (scenario_.unanswered.contains(command)) {
            log("scenario: {} senza risposta", command);
            return;
        }
        auto work = [this, id, token, command, params] { process(id, token, command, params); };
        const auto delay = scenario_.delay_ms.find(command);
        if (delay == scenario_.delay_ms.end() || delay->second == 0) work();
        else schedule(Clock::now() + std::chrono::milliseconds(delay->second), work);
    }

    void process(std::uint64_t id, const std::string& token, const std::string& command,
                 const std::optional<std::string>& params) {
        Conn* c = find(id);
        if (c == nullptr) return;
        const auto refusal = scenario_.refuse.find(command);
        if (refusal != scenario_.refuse.end()) {
            const bool was_authed = c->authed;
            reply(id, token, false, refusal->second);
            if (command == "auth" && !was_authed) close_conn(id);
            return;
        }
        if (command == "auth") return authenticate(id, token, params.value_or(""));

        Outcome out = sim_.handle(command, params);
        reply(id, token, out.ok, out.data);
        for (const auto& line : out.log_lines) std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
        send_events(id, out.events);
        if (!scenario_.stop_reading_after.empty() && command == scenario_.stop_reading_after) stop_reading(id);
        if (out.quit) {
            if (scenario_.ignore_quit) {
                log("scenario: quit ignorato");
            } else {
                log("quit ricevuto; uscita");
                done_ = true;
            }
        }
    }

    void stop_reading(std::uint64_t id) {
        if (Conn* c = find(id)) {
            c->deaf = true;
            log("scenario: la connessione di controllo non viene più letta");
        }
    }

    void authenticate(std::uint64_t id, const std::string& token, std::string_view key) {
        Conn* c = find(id);
        const bool was_authed = c->authed;
        if (!keys_equal(key, opt_.key)) {
            log("autenticazione rifiutata: chiave errata");
            reply(id, token, false, "chiave non valida");
            // A connection that authenticated once keeps its session; any other is dropped.
            if (!was_authed) close_conn(id);
            return;
        }
        if (was_authed) return reply(id, token, true, "");
        c->authed = true;
        control_ = id;
        reply(id, token, true, "");
        log("autenticazione riuscita");
        std::vector<std::uint64_t> others;
        for (const auto& x : conns_) {
            if (x.id != id) others.push_back(x.id);
        }
        for (auto other : others) close_conn(other);
        if (!registered_) {
            registered_ = true;
            send_events(id, sim_.startup_events());
        }
        if (scenario_.stop_reading_after == "auth") stop_reading(id);
    }

    void on_readable(std::uint64_t id) {
        Conn* c = find(id);
        char buf[16384];
        const ssize_t n = ::recv(c->fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) return close_conn(id);
        auto frames = netstring_feed(c->carry, std::string_view(buf, static_cast<std::size_t>(n)));
        if (!frames) {
            log("errore di framing ({}): connessione chiusa", frames.error().text());
            return close_conn(id);
        }
        for (const auto& payload : *frames) {
            c = find(id);
            if (c == nullptr || c->deaf || done_) return;
            on_payload(*c, payload);
        }
    }

    void on_accept() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        if (control_ || conns_.size() >= max_pending) {
            log("connessione rifiutata: il motore ha già una connessione di controllo");
            ::close(fd);
            return;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        conns_.push_back(Conn{fd, next_conn_++, false, {}, Clock::now() + opt_.auth_timeout});
        log("nuova connessione di controllo");
    }

    // Answers are queued and written as the client takes them: a client that
    // never reads its answers cannot stall the engine.
    void injection_reply(Injector& inj, const std::string& error) {
        inj.out += error.empty() ? std::string("{\"ok\":true}\n") : to_json_compact(JsonValue{{"error", error}}) + "\n";
        flush_injector(inj);
    }

    void flush_injector(Injector& inj) {
        while (!inj.out.empty()) {
            const ssize_t n = ::send(inj.fd, inj.out.data(), inj.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                inj.closed = true;
                return;
            }
            inj.out.erase(0, static_cast<std::size_t>(n));
        }
        if (inj.out.size() > max_injection_backlog) inj.closed = true;
    }

    void on_injection_line(Injector& inj, std::string_view line) {
        auto parsed = parse_json_value(line);
        if (!parsed || !parsed->is_object() || parsed->size() != 1) {
            return injection_reply(inj, "atteso un oggetto JSON con una sola chiave");
        }
        const auto it = parsed->begin();
        const std::string key = it.key();
        const JsonValue& value = it.value();
        if (key == "die" && value == true) {
            log("iniezione: uscita immediata");
            std::_Exit(1);
        }
        Conn* c = control();
        if (c == nullptr) return injection_reply(inj, "nessuna connessione di controllo");
        const std::uint64_t id = c->id;
        if (key == "send" && value.is_object()) {
            sim_.observe_injected(value);
            send_to(id, netstring_encode(to_json_compact(value)));
        } else if (key == "raw" && value.is_string()) {
            send_to(id, value.get_ref<const std::string&>());
        } else if (key == "frame" && value.is_string()) {
            send_to(id, netstring_encode(value.get_ref<const std::string&>()));
        } else if (key == "drop" && value == true) {
            // Answered first: the program kills an engine whose connection
            // ended, which may happen before a later answer is written.
            injection_reply(inj, "");
            return close_conn(id, true);
        } else {
            return injection_reply(inj, fmt::format("iniezione sconosciuta: {}", key));
        }
        injection_reply(inj, "");
    }

    void on_injection_readable(Injector& inj) {
        char buf[16384];
        const ssize_t n = ::recv(inj.fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            inj.closed = true;
            return;
        }
        inj.buffer.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while (!inj.closed && !done_ && (nl = inj.buffer.find('\n')) != std::string::npos) {
            const std::string line = inj.buffer.substr(0, nl);
            inj.buffer.erase(0, nl + 1);
            if (!line.empty()) on_injection_line(inj, line);
        }
        if (inj.buffer.size() > max_injection_line) inj.closed = true;
    }

    void run_due() {
        const auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first.first <= now && !done_) {
            auto fn = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            fn();
        }
        std::vector<std::uint64_t> late;
        for (const auto& c : conns_) {
            if (!c.authed && c.auth_deadline <= now) late.push_back(c.id);
        }
        for (auto id : late) {
            log("autenticazione non ricevuta in tempo: connessione chiusa");
            close_conn(id);
        }
    }

    int poll_timeout() const {
        std::optional<Clock::time_point> next;
        if (!timers_.empty()) next = timers_.begin()->first.first;
        for (const auto& c : conns_) {
            if (!c.authed && (!next || c.auth_deadline < *next)) next = c.auth_deadline;
        }
        if (!next) return parent_check_ms;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, parent_check_ms));
    }

    bool poll_once() {
        std::vector<pollfd> fds;
        enum class Kind { Listener, Control, Injection, Client };
        std::vector<std::pair<Kind, std::uint64_t>> what;
        auto add = [&](int fd, Kind k, std::uint64_t ref, short events = POLLIN) {
            fds.push_back(pollfd{fd, events, 0});
            what.emplace_back(k, ref);
        };
        if (listener_ >= 0) add(listener_, Kind::Listener, 0);
        for (const auto& c : conns_) {
            if (!c.deaf) add(c.fd, Kind::Control, c.id);
        }
        add(injection_, Kind::Injection, 0);
        for (std::size_t i = 0; i < injectors_.size(); ++i) {
            const bool pending = !injectors_[i].out.empty();
            add(injectors_[i].fd, Kind::Client, i, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)));
        }

        const int rc = ::poll(fds.data(), fds.size(), poll_timeout());
        if (rc < 0 && errno != EINTR) {
            log("poll non riuscito: {}", std::strerror(errno));
            return false;
        }
        for (std::size_t i = 0; rc > 0 && i < fds.size() && !done_; ++i) {
            if (fds[i].revents == 0) continue;
            const auto [kind, ref] = what[i];
            switch (kind) {
                case Kind::Listener:
                    if (listener_ >= 0) on_accept();
                    break;
                case Kind::Control:
                    if (find(ref) != nullptr) on_readable(ref);
                    break;
                case Kind::Injection: {
                    const int fd = ::accept4(injection_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= 0) injectors_.push_back(Injector{fd, {}, {}, false});
                    break;
                }
                case Kind::Client:
                    if ((fds[i].revents & POLLOUT) != 0) flush_injector(injectors_[ref]);
                    if ((fds[i].revents & ~POLLOUT) != 0 && !injectors_[ref].closed) on_injection_readable(injectors_[ref]);
                    break;
            }
        }
        for (auto& inj : injectors_) {
            if (inj.closed) ::close(inj.fd);
        }
        std::erase_if(injectors_, [](const Injector& x) { return x.closed; });
        run_due();
        // A program that died without stopping us (a crashed test) must not
        // leave us running: we were handed over to another parent.
        if (parent_process_id() != opt_.parent) {
            log("il programma che ha avviato il motore è terminato; uscita");
            done_ = true;
        }
        return true;
    }

    const ServerOptions& opt_;
    const Scenario& scenario_;
    Simulator& sim_;
    int listener_ = -1;
    int injection_ = -1;
    int journal_ = -1;
    std::vector<Conn> conns_;
    std::vector<Injector> injectors_;
    std::optional<std::uint64_t> control_;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> timers_;
    std::uint64_t seq_ = 0;
    std::uint64_t next_conn_ = 1;
    bool registered_ = false;
    bool done_ = false;
    int exit_code_ = 0;
};

}  // namespace

bool keys_equal(std::string_view a, std::string_view b) {
    // Walks the whole expected key whatever the offered one holds.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        diff |= static_cast<unsigned>(x ^ static_cast<unsigned char>(b[i]));
    }
    return diff == 0 && !b.empty();
}

bool parse_listen(const std::string& text, ServerOptions& opt, std::string& why) {
    const auto colon = text.rfind(':');
    std::uint16_t port = 0;
    const std::string_view digits = std::string_view(text).substr(colon == std::string::npos ? text.size() : colon + 1);
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (colon == std::string::npos || digits.empty() || err != std::errc() || end != digits.data() + digits.size() ||
        port == 0) {
        why = "porta mancante o non valida";
        return false;
    }
    std::string host = text.substr(0, colon);
    const bool ipv6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    bool loopback = false;
    if (ipv6) {
        host = host.substr(1, host.size() - 2);
        in6_addr a{};
        loopback = ::inet_pton(AF_INET6, host.c_str(), &a) == 1 && IN6_IS_ADDR_LOOPBACK(&a);
    } else {
        in_addr a{};
        loopback = ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
    }
    if (!loopback) {
        why = "l'indirizzo non è di loopback";
        return false;
    }
    opt.listen_host = std::move(host);
    opt.listen_port = port;
    opt.listen_ipv6 = ipv6;
    return true;
}

std::int64_t parent_process_id() { return ::getppid(); }

void remove_environment_variable(const char* name) { ::unsetenv(name); }

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

int run_server(const ServerOptions& options, const Scenario& scenario, Simulator& sim) {
    Server server(options, scenario, sim);
    return server.run();
}

}  // namespace solvani::fake_engine
