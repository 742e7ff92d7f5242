/*
 * Runs a single-threaded poll loop over the control listener and its connections, the injection
 * listener, and the clients that one accepts. Control bytes are cut into netstring frames, parsed
 * as JSON commands, journalled, and answered through the Simulator, either at once or from a timer
 * queue. The first connection to authenticate becomes the control connection and the others are
 * closed; timed events and injected traffic go to it alone. Timers and handlers name connections
 * by id, because a failed send can close and erase one. The loop ends when done_ is set or a poll
 * fails.
 */
#include "server.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "json/json_record.hpp"
#include "json/json_text_reader.hpp"
#include "netstring/netstring.hpp"
#include "platform/path_utf8.hpp"
#include "socket_ops.hpp"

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

// Flushed at every line, so that a program reading stdout through a pipe sees each message when it
// is logged and not when a buffer fills.
template <class... Args>
void log(fmt::format_string<Args...> f, Args&&... args) {
    std::fputs(fmt::format("fake-engine: {}\n", fmt::format(f, std::forward<Args>(args)...)).c_str(), stdout);
    std::fflush(stdout);
}

// A short count is treated like an error: part of a frame on the wire would leave the peer unable
// to find the next one, so send_to closes the connection on false.
bool write_all(Socket s, std::string_view data) { return send_bytes(s, data, true) == static_cast<std::ptrdiff_t>(data.size()); }

// Owns the sockets, the journal and the timers. Options, scenario and simulator are held by
// reference and must outlive it.
class Server {
public:
    Server(const ServerOptions& options, const Scenario& scenario, Simulator& sim)
        : opt_(options), scenario_(scenario), sim_(sim) {}

    // A drop closes listener_ early and resets it to no_socket; the test here prevents a second
    // close of a descriptor the system may have given out again.
    ~Server() {
        for (auto& c : conns_) close_socket(c.fd);
        for (auto& i : injectors_) close_socket(i.fd);
        if (listener_ != no_socket) close_socket(listener_);
        if (injection_.socket != no_socket) close_injection(injection_, opt_.folder);
    }

    // Gives 2 when the setup or a poll fails. Without a control listener the loop still serves
    // injection, timers and the parent check.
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
        Socket fd = no_socket;
        // Taken from next_conn_ and not reused, unlike the descriptor, so a timer that fires late
        // cannot mistake a newer connection for its own.
        std::uint64_t id = 0;
        bool authed = false;
        // Handed to netstring_feed again with each read, so a frame may arrive in several pieces.
        std::string carry;
        // Matters only while authed is false; run_due closes the connection once it has passed.
        Clock::time_point auth_deadline;
        bool deaf = false;  // the scenario's stop_reading_after has come: never read again
    };
    struct Injector {
        Socket fd = no_socket;
        std::string buffer;
        std::string out;  // answers not yet taken by the injecting client
        // Only a mark: poll_once closes the socket and erases the entry after its loop, since
        // erasing earlier would shift the indices it has stored.
        bool closed = false;
        bool keyed = false;  // has sent the injection key, where one is needed
    };

    bool open_journal() {
        const auto path = opt_.folder / "fake-engine.journal";
        // Each run starts with an empty journal; binary mode keeps the line ends a bare newline on
        // Windows too.
        journal_.open(path, std::ios::binary | std::ios::trunc);
        if (!journal_) {
            log("impossibile aprire il giornale {}", path_utf8(path));
            return false;
        }
        std::error_code ec;
        // Asks for owner-only access, since journalled commands name accounts and call targets.
        // With ec a failure does not throw, and the engine goes on.
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
        return true;
    }

    bool open_injection() {
        // The namespace is spelled out because this member would otherwise hide the free function
        // of the same name.
        auto opened = fake_engine::open_injection(opt_.folder);
        if (!opened) {
            log("socket di iniezione non disponibile: {}", opened.error());
            return false;
        }
        injection_ = std::move(*opened);
        return true;
    }

    bool open_listener() {
        auto opened = listen_loopback(opt_.listen_host, opt_.listen_port, opt_.listen_ipv6);
        if (!opened) {
            log("impossibile ascoltare sulla porta di controllo: {}", opened.error());
            return false;
        }
        listener_ = *opened;
        log("in ascolto sulla porta di controllo");
        return true;
    }

    void journal(std::string line) {
        line.push_back('\n');
        // Flushed per line so a test can read a command while the engine runs. After a failed
        // write the stream stays in error, so later lines are reported as well.
        if (journal_.is_open() && !journal_.write(line.data(), static_cast<std::streamsize>(line.size())).flush()) {
            log("scrittura del giornale non riuscita");
        }
    }

    // The pointer holds only until conns_ changes: adding or erasing a connection can move the
    // others, so look the id up again after anything that may do so.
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
        // Closing an id that is already gone does nothing. Callers rely on it: a reply whose send
        // fails has closed the connection before their own close_conn runs.
        if (c == nullptr) return;
        shutdown_socket(c->fd);
        close_socket(c->fd);
        // False while control_ is empty, so losing a connection that has not authenticated does
        // not end the engine.
        const bool was_control = control_ == id;
        std::erase_if(conns_, [id](const Conn& x) { return x.id == id; });
        if (!was_control) return;
        control_.reset();
        if (dropped) {
            // The one control session is over: nobody may connect again.
            if (listener_ != no_socket) close_socket(listener_);
            listener_ = no_socket;
            log("connessione di controllo chiusa su richiesta; il processo resta attivo");
        } else {
            log("connessione di controllo chiusa; uscita");
            done_ = true;
        }
    }

    void send_to(std::uint64_t id, std::string_view bytes) {
        Conn* c = find(id);
        // Closes without the dropped flag: a control connection that can no longer be written to
        // ends the engine.
        if (c != nullptr && !write_all(c->fd, bytes)) close_conn(id);
    }

    // The request's own token goes back with the answer, which lets the program match the two when
    // scenario delays put answers out of order.
    void reply(std::uint64_t id, const std::string& token, bool ok, const std::string& data) {
        const JsonValue r{{"response", true}, {"token", token}, {"ok", ok}, {"data", data}};
        send_to(id, netstring_encode(to_json_compact(r)));
    }

    // Each after_ms counts from the event before it, not from the call: delays of 0, 500 and 1000
    // fire at 0, 500 and 1500 ms.
    void send_events(std::uint64_t id, const std::vector<TimedEvent>& events) {
        auto at = Clock::now();
        for (const auto& ev : events) {
            at += std::chrono::milliseconds(ev.after_ms);
            // Holds a copy of the event, as the vector is gone when a timer fires. Both tests run
            // at that moment: the connection must still be the control one, and apply_step must
            // accept the step, so the steps left over from a call hung up meanwhile are not sent.
            auto fire = [this, id, ev] {
                if (control_ != id || !sim_.apply_step(ev)) return;
                send_to(id, netstring_encode(to_json_compact(ev.event)));
            };
            // An event without delay goes out here, right behind the reply, without waiting for
            // the next pass of the loop.
            if (at <= Clock::now()) fire();
            else schedule(at, fire);
        }
    }

    // The sequence number breaks ties, so timers due at the same instant run in the order they
    // were scheduled.
    void schedule(Clock::time_point at, std::function<void()> fn) { timers_.emplace(std::pair{at, seq_++}, std::move(fn)); }

    // Parses, journals, checks authentication, then runs process now or after the scenario's
    // delay. The connection may be closed and erased on the way, so c must not be used after a
    // reply; id is copied for that reason.
    void on_payload(Conn& c, const std::string& payload) {
        auto parsed = parse_json_value(payload);
        // A missing token reads as null and fails is_string just like a token of another type.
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
        // params may be absent, but if the key is there it must hold a string; null is refused
        // too.
        if (!command_v.is_string() || (req.contains("params") && !params_v.is_string())) {
            journal("(richiesta non valida)");
            reply(id, token, false, "richiesta non valida");
            return;
        }
        const std::string command = command_v.get<std::string>();
        std::optional<std::string> params;
        if (req.contains("params")) params = params_v.get<std::string>();
        // Written before the checks below, so the journal shows what was received, including
        // commands that are refused or left unanswered.
        journal(fmt::format("{}\t{}", journal_line(command, params), token));

        if (!c.authed && command != "auth") {
            log("comando {} prima dell'autenticazione: connessione chiusa", command);
            reply(id, token, false, "autenticazione richiesta");
            close_conn(id);
            return;
        }
        // Applies to auth as well: the connection then stays unauthenticated until its deadline
        // closes it.
        if (scenario_.unanswered.contains(command)) {
            log("scenario: {} senza risposta", command);
            return;
        }
        // Captures the id and copies of the texts instead of c, which may no longer exist when a
        // delayed run starts.
        auto work = [this, id, token, command, params] { process(id, token, command, params); };
        const auto delay = scenario_.delay_ms.find(command);
        // A delay does not hold up the loop, so a later command without one overtakes this
        // command.
        if (delay == scenario_.delay_ms.end() || delay->second == 0) work();
        else schedule(Clock::now() + std::chrono::milliseconds(delay->second), work);
    }

    void process(std::uint64_t id, const std::string& token, const std::string& command,
                 const std::optional<std::string>& params) {
        Conn* c = find(id);
        // A delayed command whose connection has closed is discarded before it can change the
        // simulator.
        if (c == nullptr) return;
        // Comes before authenticate and the simulator, so a command the scenario refuses changes
        // no state there.
        const auto refusal = scenario_.refuse.find(command);
        if (refusal != scenario_.refuse.end()) {
            // Read before the reply, because a failed send erases the connection that c points to.
            const bool was_authed = c->authed;
            reply(id, token, false, refusal->second);
            if (command == "auth" && !was_authed) close_conn(id);
            return;
        }
        // Missing params become an empty key, which keys_equal never accepts.
        if (command == "auth") return authenticate(id, token, params.value_or(""));

        Outcome out = sim_.handle(command, params);
        // The reply goes out before the events, so the program learns the id of a new call before
        // it hears about that call.
        reply(id, token, out.ok, out.data);
        for (const auto& line : out.log_lines) std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
        send_events(id, out.events);
        // Tested after the reply, so the command named by the scenario is itself still answered.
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

    // Only reading stops: poll_once leaves the connection out and on_readable discards frames
    // already cut, while replies and timed events are still sent.
    void stop_reading(std::uint64_t id) {
        if (Conn* c = find(id)) {
            c->deaf = true;
            log("scenario: la connessione di controllo non viene più letta");
        }
    }

    // The id must belong to an open connection; process has just checked that.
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
        // A correct key sent again is confirmed and changes nothing: the startup events are not
        // repeated.
        if (was_authed) return reply(id, token, true, "");
        c->authed = true;
        // Set before the reply, so that if its send fails, close_conn sees the loss of the control
        // connection and ends the engine.
        control_ = id;
        reply(id, token, true, "");
        log("autenticazione riuscita");
        // The ids are gathered first because close_conn erases from conns_, which would invalidate
        // a loop over it.
        std::vector<std::uint64_t> others;
        for (const auto& x : conns_) {
            if (x.id != id) others.push_back(x.id);
        }
        for (auto other : others) close_conn(other);
        if (!registered_) {
            registered_ = true;
            // Sent after the reply, so the program knows it is authenticated before its accounts
            // begin to register.
            send_events(id, sim_.startup_events());
        }
        if (scenario_.stop_reading_after == "auth") stop_reading(id);
    }

    void on_readable(std::uint64_t id) {
        Conn* c = find(id);
        char buf[16384];
        const std::ptrdiff_t n = receive_bytes(c->fd, buf, sizeof(buf));
        // For the control connection this also ends the engine, through close_conn.
        if (n <= 0) return close_conn(id);
        auto frames = netstring_feed(c->carry, std::string_view(buf, static_cast<std::size_t>(n)));
        if (!frames) {
            log("errore di framing ({}): connessione chiusa", frames.error().text());
            return close_conn(id);
        }
        for (const auto& payload : *frames) {
            // Looked up again for each frame: the one before may have closed the connection,
            // stopped its reading or ended the engine, and the remaining frames are then
            // discarded.
            c = find(id);
            if (c == nullptr || c->deaf || done_) return;
            on_payload(*c, payload);
        }
    }

    void on_accept() {
        const Socket fd = accept_connection(listener_);
        if (fd == no_socket) return;
        // A newcomer is accepted and then closed; left in the listener's queue, it would keep the
        // socket readable and wake every poll.
        if (control_ || conns_.size() >= max_pending) {
            log("connessione rifiutata: il motore ha già una connessione di controllo");
            close_socket(fd);
            return;
        }
        set_no_delay(fd);
        // The deadline is fixed here, and bytes that arrive later do not extend it.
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
        // Writes until the queue is empty or the socket takes no more. The rest waits for a later
        // pass, in which poll_once asks for writability.
        while (!inj.out.empty()) {
            const std::ptrdiff_t n = send_bytes(inj.fd, inj.out, false);
            if (n < 0) {
                inj.closed = true;
                return;
            }
            if (n == 0) break;
            inj.out.erase(0, static_cast<std::size_t>(n));
        }
        // Tested after writing, so only what the client has left untaken counts against the limit.
        if (inj.out.size() > max_injection_backlog) inj.closed = true;
    }

    void on_injection_line(Injector& inj, std::string_view line) {
        if (!inj.keyed) {
            // The first line of a client that must prove who it is.
            if (!keys_equal(line, injection_.key)) {
                log("iniezione rifiutata: chiave errata");
                inj.closed = true;
                return;
            }
            inj.keyed = true;
            // A correct key gets no answer. The first command may follow in the same write, since
            // on_injection_readable goes on with the next line.
            return;
        }
        auto parsed = parse_json_value(line);
        if (!parsed || !parsed->is_object() || parsed->size() != 1) {
            return injection_reply(inj, "atteso un oggetto JSON con una sola chiave");
        }
        const auto it = parsed->begin();
        const std::string key = it.key();
        const JsonValue& value = it.value();
        // Tested before the control connection is looked up, so it works without one. _Exit runs
        // no destructors and sends no answer, which resembles a crash.
        if (key == "die" && value == true) {
            log("iniezione: uscita immediata");
            std::_Exit(1);
        }
        Conn* c = control();
        if (c == nullptr) return injection_reply(inj, "nessuna connessione di controllo");
        const std::uint64_t id = c->id;
        if (key == "send" && value.is_object()) {
            // The simulator has to know an injected call, or the program's later commands for it
            // would be refused as naming an unknown call.
            sim_.observe_injected(value);
            send_to(id, netstring_encode(to_json_compact(value)));
        } else if (key == "raw" && value.is_string()) {
            // Sent without framing, so a test can produce broken or partial frames; "frame" adds
            // the framing around any text, JSON or not.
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
        // Confirms that the injection was understood, not that it arrived: it is also reached when
        // send_to has failed and closed the connection.
        injection_reply(inj, "");
    }

    void on_injection_readable(Injector& inj) {
        char buf[16384];
        const std::ptrdiff_t n = receive_bytes(inj.fd, buf, sizeof(buf));
        if (n <= 0) {
            inj.closed = true;
            return;
        }
        inj.buffer.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        // Several lines can arrive in one read, so closed and done_ are tested again before each:
        // a wrong key or an injection that ends the engine stops the rest.
        while (!inj.closed && !done_ && (nl = inj.buffer.find('\n')) != std::string::npos) {
            const std::string line = inj.buffer.substr(0, nl);
            inj.buffer.erase(0, nl + 1);
            // Empty lines are skipped, even ahead of the key.
            if (!line.empty()) on_injection_line(inj, line);
        }
        // Whole lines have been taken out by now, so this measures the unfinished one.
        if (inj.buffer.size() > max_injection_line) inj.closed = true;
    }

    void run_due() {
        // One clock reading serves the whole pass. What a timer schedules lies later than this, so
        // a chain of timers cannot keep the loop here.
        const auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first.first <= now && !done_) {
            // Taken out of the map before it runs, because fn may schedule further timers and the
            // erase must not depend on what begin() is afterwards.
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
        // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the deadline. The clamp
        // turns 20 ms overdue into 0, and 3000 ms left into 250, so the parent check keeps its
        // pace.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, parent_check_ms));
    }

    bool poll_once() {
        std::vector<PollEntry> entries;
        enum class Kind { Listener, Control, Injection, Client };
        // Runs parallel to entries. Control connections are noted by id, as conns_ may shift
        // during the loop; injecting clients by index, which holds because injectors_ only grows
        // at its end until the loop is over.
        std::vector<std::pair<Kind, std::uint64_t>> what;
        auto add = [&](Socket fd, Kind k, std::uint64_t ref, bool want_write = false) {
            entries.push_back(PollEntry{fd, want_write, false, false});
            what.emplace_back(k, ref);
        };
        if (listener_ != no_socket) add(listener_, Kind::Listener, 0);
        for (const auto& c : conns_) {
            if (!c.deaf) add(c.fd, Kind::Control, c.id);
        }
        add(injection_.socket, Kind::Injection, 0);
        for (std::size_t i = 0; i < injectors_.size(); ++i) {
            // Writability is asked for only with output waiting: an idle socket is nearly always
            // writable and would end each poll at once.
            add(injectors_[i].fd, Kind::Client, i, !injectors_[i].out.empty());
        }

        if (!poll_sockets(entries, poll_timeout())) {
            log("poll non riuscito: {}", last_socket_error());
            return false;
        }
        for (std::size_t i = 0; i < entries.size() && !done_; ++i) {
            const PollEntry& e = entries[i];
            if (!e.readable && !e.writable) continue;
            const auto [kind, ref] = what[i];
            switch (kind) {
                case Kind::Listener:
                    if (listener_ != no_socket) on_accept();
                    break;
                case Kind::Control:
                    // Another connection's authentication may have closed this one earlier in the
                    // same pass.
                    if (find(ref) != nullptr) on_readable(ref);
                    break;
                case Kind::Injection: {
                    const Socket fd = accept_connection(injection_.socket);
                    // Where the listener has no key, the client counts as keyed from the start and
                    // its first line is already a command.
                    if (fd != no_socket) injectors_.push_back(Injector{fd, {}, {}, false, injection_.key.empty()});
                    break;
                }
                case Kind::Client:
                    if (e.writable) flush_injector(injectors_[ref]);
                    // The flush just above may have marked the client closed; it is then not read
                    // any more.
                    if (e.readable && !injectors_[ref].closed) on_injection_readable(injectors_[ref]);
                    break;
            }
        }
        for (auto& inj : injectors_) {
            if (inj.closed) close_socket(inj.fd);
        }
        std::erase_if(injectors_, [](const Injector& x) { return x.closed; });
        run_due();
        // A program that died without stopping us (a crashed test) must not
        // leave us running: we were handed over to another parent.
        if (parent_has_ended(opt_.parent)) {
            log("il programma che ha avviato il motore è terminato; uscita");
            done_ = true;
        }
        return true;
    }

    const ServerOptions& opt_;
    const Scenario& scenario_;
    Simulator& sim_;
    Socket listener_ = no_socket;
    InjectionListener injection_;
    std::ofstream journal_;
    std::vector<Conn> conns_;
    std::vector<Injector> injectors_;
    // Id of the authenticated connection. Clearing it in close_conn also silences the event timers
    // still queued for it.
    std::optional<std::uint64_t> control_;
    // Sorted by due time, then sequence number, so begin() is the next timer to fire.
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
    // Differences are gathered in diff without an early return. A shorter offer is read as if
    // padded with zero bytes, but the length test has already made diff nonzero: "ab" against
    // "abc" starts at 1 and stays refused.
    for (std::size_t i = 0; i < b.size(); ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        diff |= static_cast<unsigned>(x ^ static_cast<unsigned char>(b[i]));
    }
    // An empty expected key matches nothing, not even an empty offer, so an engine without a key
    // lets nobody in.
    return diff == 0 && !b.empty();
}

bool parse_listen(const std::string& text, ServerOptions& opt, std::string& why) {
    // The last colon separates the port, because an IPv6 address has colons of its own:
    // "[::1]:5070" splits into "[::1]" and "5070".
    const auto colon = text.rfind(':');
    std::uint16_t port = 0;
    // Without a colon this takes the empty tail of the text, which stays in range and is refused
    // below.
    const std::string_view digits = std::string_view(text).substr(colon == std::string::npos ? text.size() : colon + 1);
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The whole tail must be a number: "80x" stops short of the end, and 70000 does not fit 16
    // bits and sets err.
    if (colon == std::string::npos || digits.empty() || err != std::errc() || end != digits.data() + digits.size() ||
        port == 0) {
        why = "porta mancante o non valida";
        return false;
    }
    std::string host = text.substr(0, colon);
    const bool ipv6 = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (ipv6) host = host.substr(1, host.size() - 2);
    if (!is_loopback_address(host, ipv6)) {
        why = "l'indirizzo non è di loopback";
        return false;
    }
    // Written only after every check has passed; a refused text leaves opt as it was.
    opt.listen_host = std::move(host);
    opt.listen_port = port;
    opt.listen_ipv6 = ipv6;
    return true;
}

int run_server(const ServerOptions& options, const Scenario& scenario, Simulator& sim) {
    Server server(options, scenario, sim);
    return server.run();
}

}  // namespace solvani::fake_engine
