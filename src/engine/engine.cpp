/*
 * Runs the control link to the engine process: requests go out as netstring frames of JSON, and
 * one reader thread per link sorts what comes back into replies and events. engine_request
 * registers a token in PendingRequests, writes its frame and waits on a channel; the reader finds
 * the channel by the token and fills it. The reader has its own duplicate of the connection and
 * shares the pending table, so it can outlive the Engine object. When the link ends it closes the
 * waiting channels and then hands over ENGINE_STOPPED as the last event.
 */
#include "engine/engine.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <system_error>
#include <vector>

#include "json/json_text_reader.hpp"
#include "json/json_writer.hpp"
#include "netstring/netstring.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"

namespace solvani {

namespace {

constexpr std::size_t kReadChunk = 16384;

Response response_from(const JsonValue& v) {
    Response r;
    if (auto it = v.find("ok"); it != v.end() && it->is_boolean()) r.ok = it->get<bool>();
    if (auto it = v.find("data"); it != v.end() && it->is_string()) r.data = it->get<std::string>();
    return r;
}

void hand_over(const EngineEventHandler& on_event, const JsonValue& event, EngineEventSource source) {
    // Whatever the handler does wrong stays on this side of the thread.
    Task handle = [&] { on_event(event, source); };
    run_thread_body("baresip-ctrl", handle);
}

void process_payload(const std::string& payload, PendingRequests& pending, EngineId id,
                     const EngineEventHandler& on_event) {
    auto parsed = parse_json_value(payload);
    if (!parsed || !parsed->is_object()) return;
    const JsonValue& v = *parsed;
    if (auto it = v.find("response"); it != v.end() && it->is_boolean() && it->get<bool>()) {
        std::string token;
        if (auto t = v.find("token"); t != v.end() && t->is_string()) token = t->get<std::string>();
        // A reply that comes after its request timed out finds no entry and is dropped.
        pending.deliver(token, response_from(v));
        return;
    }
    if (v.contains("event")) hand_over(on_event, v, EngineEventSource{id, false});
}

}  // namespace

void EngineReplyChannel::deliver(Response r) {
    {
        std::lock_guard lock(m_);
        reply_ = std::move(r);
    }
    // Set after the reply is in place, so that a spinning waiter that sees it finds the channel
    // filled once it takes the lock.
    done_.store(true, std::memory_order_release);
    cv_.notify_all();
}

void EngineReplyChannel::close() {
    {
        std::lock_guard lock(m_);
        closed_ = true;
    }
    done_.store(true, std::memory_order_release);
    cv_.notify_all();
}

std::optional<Response> EngineReplyChannel::wait_for(std::chrono::milliseconds timeout, bool& closed) {
    // Most replies come within tens of microseconds: waiting for them
    // awake saves the sleeping thread's wake-up, which costs as much again.
    const auto spin_until = std::chrono::steady_clock::now() + reply_spin;
    while (!done_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spin_until) {
        std::this_thread::yield();
    }
    std::unique_lock lock(m_);
    // The timeout runs from here, after the spin. A reply that is already present is returned at
    // once, even with a timeout of zero.
    cv_.wait_for(lock, timeout, [&] { return reply_.has_value() || closed_; });
    closed = closed_ && !reply_;
    return std::move(reply_);
}

std::shared_ptr<EngineReplyChannel> PendingRequests::insert(const std::string& token) {
    auto ch = std::make_shared<EngineReplyChannel>();
    std::lock_guard lock(m_);
    entries_[token] = ch;
    return ch;
}

void PendingRequests::remove(const std::string& token) {
    std::lock_guard lock(m_);
    entries_.erase(token);
}

bool PendingRequests::deliver(const std::string& token, Response r) {
    std::lock_guard lock(m_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) return false;
    auto ch = std::move(it->second);
    entries_.erase(it);
    // The table's lock is held while the channel takes its own; the channel never takes the
    // table's, so the two cannot deadlock. The waiter holds its own share of the channel, so
    // erasing the entry does not destroy it.
    ch->deliver(std::move(r));
    return true;
}

void PendingRequests::close_all() {
    std::lock_guard lock(m_);
    for (auto& [token, ch] : entries_) ch->close();
    entries_.clear();
}

std::size_t PendingRequests::size() const {
    std::lock_guard lock(m_);
    return entries_.size();
}

Engine::Engine(std::filesystem::path folder, std::shared_ptr<PendingRequests> pending, std::optional<Process> process,
               TcpStream writer, EngineId id, std::shared_future<void> reader_end, std::string control_key)
    : folder_(std::move(folder)),
      pending_(std::move(pending)),
      process_(std::move(process)),
      writer_(std::move(writer)),
      id_(id),
      reader_end_(std::move(reader_end)),
      control_key_(std::move(control_key)) {}

// Only a process still owned here is killed; one handed out by take_process is left to its new
// owner. The wait after the kill collects the ended process.
Engine::~Engine() {
    std::optional<Process> p = take_process();
    if (p) {
        (void)p->kill();
        (void)p->wait();
    }
    writer_.close();
}

std::optional<Process> Engine::take_process() {
    std::lock_guard lock(process_m_);
    std::optional<Process> out = std::move(process_);
    // Moving from an optional leaves it engaged, so the reset is what makes process_running and
    // the destructor see no process.
    process_.reset();
    return out;
}

bool Engine::process_running() {
    std::lock_guard lock(process_m_);
    if (!process_) return false;
    auto ended = process_->try_wait();
    return ended.has_value() && !*ended;
}

void Engine::shutdown_connection() {
    // Not under the writer lock: shutting down also ends a write that blocks.
    writer_.shutdown_both();
}

void Engine::wait_reader_ended() const {
    if (reader_end_.valid()) reader_end_.wait();
}

EngineId new_engine_id() {
    static std::atomic<EngineId> next{1};
    return next.fetch_add(1);
}

// Params go in as one JSON string, and the member is left out when there are none. Command dial
// with params 12 and token t1 gives {"command":"dial","params":"12","token":"t1"}, 45 bytes, so
// its netstring frame starts with 45 and a colon.
std::string engine_request_json(std::string_view command, std::optional<std::string_view> params,
                                std::string_view token) {
    std::string out = "{\"command\":";
    append_json_string(out, command);
    if (params) {
        out += ",\"params\":";
        append_json_string(out, *params);
    }
    out += ",\"token\":";
    append_json_string(out, token);
    out += '}';
    return out;
}

std::expected<Response, EngineError> engine_request(Engine& engine, std::string_view command,
                                                    std::optional<std::string_view> params,
                                                    std::chrono::milliseconds timeout) {
    // One deadline covers the queue for the writer, the write and the wait for the reply.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string token = "t" + std::to_string(engine.next_token_.fetch_add(1));
    const std::string frame = netstring_encode(engine_request_json(command, params, token));
    // Registered before the write, since the reply could otherwise arrive before the reader can
    // find its token.
    auto channel = engine.pending_->insert(token);
    {
        std::unique_lock gate(engine.writer_m_);
        // The writing_ flag reserves the writer in place of a held mutex, so that a request queued
        // behind a slow write can give up at its deadline. Nothing of this request has been sent
        // at that point, so the link stays up.
        if (!engine.writer_free_.wait_until(gate, deadline, [&] { return !engine.writing_; })) {
            engine.pending_->remove(token);
            return std::unexpected(EngineError::io(describe_error(std::make_error_code(std::errc::timed_out))));
        }
        engine.writing_ = true;
    }
    std::size_t written = 0;
    auto w = engine.writer_.write_all(frame, deadline, written);
    {
        std::lock_guard gate(engine.writer_m_);
        engine.writing_ = false;
    }
    engine.writer_free_.notify_one();
    if (!w) {
        engine.pending_->remove(token);
        // A frame cut off midway would make the engine read the next one as its remainder, so the
        // link is shut down; with no byte written it stays usable.
        if (written > 0) engine.shutdown_connection();
        return std::unexpected(EngineError::io(describe_error(w.error())));
    }
    bool closed = false;
    // Rounded up so that a last fraction of a millisecond is not lost, and never below zero: 2000
    // ms less 300.4 ms spent leaves 1699.6, passed on as 1700.
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (auto reply = channel->wait_for(left, closed)) return std::move(*reply);
    if (closed) return std::unexpected(EngineError::stopped());
    engine.pending_->remove(token);
    return std::unexpected(EngineError::timeout(std::string(command)));
}

void engine_reader_loop(TcpStream conn, std::shared_ptr<PendingRequests> pending, EngineId id,
                        const EngineEventHandler& on_event) {
    Task read_all = [&] {
        // Bytes of an unfinished frame stay here between reads, as one read may hold several
        // frames or only part of one.
        std::string carry;
        std::vector<std::byte> buf(kReadChunk);
        for (;;) {
            auto n = conn.read(buf);
            if (!n || *n == 0) break;
            auto payloads = netstring_feed(carry, std::string_view(reinterpret_cast<const char*>(buf.data()), *n));
            if (!payloads) break;
            for (const auto& p : *payloads) process_payload(p, *pending, id, on_event);
        }
    };
    run_thread_body("baresip-ctrl", read_all);
    // The shutdown comes before close_all: a request registered after the table is emptied then
    // fails in its write instead of waiting for a reply no one will read.
    conn.shutdown_both();
    pending->close_all();
    static const JsonValue stopped = {{"event", true}, {"class", "engine"}, {"type", "ENGINE_STOPPED"}};
    hand_over(on_event, stopped, EngineEventSource{id, true});
    conn.close();
}

std::expected<std::unique_ptr<Engine>, EngineError> open_engine_link(TcpStream conn, std::optional<Process> process,
                                                                     std::filesystem::path folder,
                                                                     EngineEventHandler on_event,
                                                                     OwnedThreads& threads, std::string control_key) {
    if (auto r = conn.set_nodelay(); !r) return std::unexpected(EngineError::io(describe_error(r.error())));
    auto pending = std::make_shared<PendingRequests>();
    auto dup = conn.duplicate();
    if (!dup) return std::unexpected(EngineError::io(describe_error(dup.error())));
    const EngineId id = new_engine_id();
    auto reader_end = std::make_shared<std::promise<void>>();
    std::shared_future<void> reader_ended = reader_end->get_future().share();
    // The thread may deliver events before the Engine below exists; the id, fixed beforehand, goes
    // with each of them.
    auto started = threads.spawn(
        "baresip-ctrl", [read_side = std::move(*dup), pending, id, on_event = std::move(on_event), reader_end]() mutable {
            engine_reader_loop(std::move(read_side), std::move(pending), id, on_event);
            // Whatever the handler held is let go before anyone learns that the reader has ended.
            on_event = nullptr;
            reader_end->set_value();
        });
    if (!started) return std::unexpected(EngineError::io(started.error()));
    return std::make_unique<Engine>(std::move(folder), std::move(pending), std::move(process), std::move(conn), id,
                                    std::move(reader_ended), std::move(control_key));
}

}  // namespace solvani
