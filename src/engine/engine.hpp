#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "engine/engine_error.hpp"
#include "json/json_value.hpp"
#include "platform/owned_threads.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"

namespace solvani {

// The reply to one engine request.
struct Response {
    bool ok = false;
    std::string data;

    friend bool operator==(const Response&, const Response&) = default;
};

// Tells engines apart: each Engine gets a new one, and its reader reports it
// with every event, so that the end of an old engine's connection is not
// taken for the end of the engine now in use.
using EngineId = std::uint64_t;

// Where an event comes from: the engine, and whether it is the synthetic end
// of that engine's connection rather than something the engine sent.
struct EngineEventSource {
    EngineId engine = 0;
    bool connection_ended = false;
};

// Receives each event the engine sends, on the reader thread, one at a time,
// and once the synthetic {"class":"engine","event":true,"type":"ENGINE_STOPPED"}
// when the connection has ended.
using EngineEventHandler = std::function<void(const JsonValue& event, const EngineEventSource& source)>;

// The waiting end of one request: the reader puts the reply in, or the end
// of the connection closes it.
class EngineReplyChannel {
public:
    void deliver(Response r);
    void close();
    // The reply; nullopt with `closed` true when the connection ended,
    // nullopt with `closed` false when the time ran out.
    [[nodiscard]] std::optional<Response> wait_for(std::chrono::milliseconds timeout, bool& closed);

private:
    static constexpr std::chrono::microseconds reply_spin{100};
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<Response> reply_;
    bool closed_ = false;
    std::atomic<bool> done_{false};  // reply_ or closed_ set
};

// Token → waiting request, shared by the Engine and its reader.
class PendingRequests {
public:
    std::shared_ptr<EngineReplyChannel> insert(const std::string& token);
    void remove(const std::string& token);
    // Hands the reply to its request; false when no request waits for the token.
    bool deliver(const std::string& token, Response r);
    // The connection ended: every waiting request fails with Stopped.
    void close_all();
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex m_;
    std::unordered_map<std::string, std::shared_ptr<EngineReplyChannel>> entries_;
};

// One running engine and its control connection. Its reader runs on a
// thread of the OwnedThreads given to open_engine_link, which joins it; the
// Engine itself may be destroyed on any thread, the reader's included.
class Engine {
public:
    // `reader_end` is made ready by the reader once it has handed over its
    // ENGINE_STOPPED; none for an Engine without a reader. (Not std::latch:
    // MinGW's libstdc++ 12 can lose the wake-up of an atomic wait and hang.)
    // `control_key` is the key the engine was started with (empty when unknown).
    Engine(std::filesystem::path folder, std::shared_ptr<PendingRequests> pending, std::optional<Process> process,
           TcpStream writer, EngineId id, std::shared_future<void> reader_end = {}, std::string control_key = {});
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // Kills a process still held (no quit, no grace period) and closes this
    // handle of the connection.
    ~Engine();

    [[nodiscard]] EngineId id() const { return id_; }
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    [[nodiscard]] const PendingRequests& pending() const { return *pending_; }
    // Known to the program so that what it gathers from the engine's log for
    // support can leave out any line that shows it; never to be shown.
    [[nodiscard]] const std::string& control_key() const { return control_key_; }

    // Takes the process out; afterwards the Engine controls no process.
    [[nodiscard]] std::optional<Process> take_process();
    // False once the process has been taken out or has ended (or the
    // question fails).
    [[nodiscard]] bool process_running();
    // Shuts the connection down in both directions (ends the reader).
    void shutdown_connection();
    // Returns once the reader has handed over its ENGINE_STOPPED (at once for
    // an Engine without a reader). Shut the connection down first.
    void wait_reader_ended() const;

private:
    friend std::expected<Response, EngineError> engine_request(Engine& engine, std::string_view command,
                                                               std::optional<std::string_view> params,
                                                               std::chrono::milliseconds timeout);

    std::filesystem::path folder_;
    std::shared_ptr<PendingRequests> pending_;
    std::mutex process_m_;
    std::optional<Process> process_;
    // Taken with a deadline: a request waits for a writer stalled by an
    // engine that stopped reading only as long as its own time-out. (A
    // condition, not std::timed_mutex, which ThreadSanitizer cannot follow.)
    std::mutex writer_m_;
    std::condition_variable writer_free_;
    bool writing_ = false;
    TcpStream writer_;
    std::atomic<std::uint64_t> next_token_{1};
    EngineId id_;
    std::shared_future<void> reader_end_;
    std::string control_key_;
};

[[nodiscard]] EngineId new_engine_id();

// Sends one request and waits for its reply, all within `timeout`: the wait
// for the writer, the write and the wait for the reply. A refusal (ok false)
// is a successful result here; Io, Timeout and Stopped are the failures. A
// write that the engine does not take in time fails with Io; when it has cut
// a frame short the connection is shut down, since nothing after it could be
// read.
[[nodiscard]] std::expected<Response, EngineError> engine_request(Engine& engine, std::string_view command,
                                                                  std::optional<std::string_view> params,
                                                                  std::chrono::milliseconds timeout);

// The request as it goes on the wire, before framing.
[[nodiscard]] std::string engine_request_json(std::string_view command, std::optional<std::string_view> params,
                                              std::string_view token);

// Reads replies and events until the connection ends, then fails every
// waiting request and hands ENGINE_STOPPED to the handler. Whatever goes
// wrong inside (a handler or the reading that throws) is reported on stderr
// and still ends in those last steps.
void engine_reader_loop(TcpStream conn, std::shared_ptr<PendingRequests> pending, EngineId id,
                        const EngineEventHandler& on_event);

// Sets no-delay on the connection, starts the reader "baresip-ctrl" on a
// duplicate of it as a thread of `threads`, and assembles the Engine (token
// counter at 1) with the key it was started with.
[[nodiscard]] std::expected<std::unique_ptr<Engine>, EngineError> open_engine_link(
    TcpStream conn, std::optional<Process> process, std::filesystem::path folder, EngineEventHandler on_event,
    OwnedThreads& threads, std::string control_key = {});

}  // namespace solvani
