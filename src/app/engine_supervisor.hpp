#pragma once

// The engine as the application runs it: the start that fills the engine
// slot, the restart, the exit path, and the page commands restart_engine and
// engine_log.
//
// Every start runs on a thread of the application's OwnedThreads
// (begin_engine_start) and holds the supervisor's start lock for its whole
// run, so that starts never overlap. The exit path (stop_engine_for_exit)
// refuses new starts, asks the one under way to stop (it checks between its
// steps and its waits end at once), stops the engine in the slot and waits
// for every start begun: it returns within about 4 s, and no engine outlives
// the program.
//
// The engine's events go to the telephony layer (on_engine_event) with the
// application's TelephonyContext; start_engine has the telephony layer
// register the accounts in each new engine (engine_register_all).

#include <condition_variable>
#include <expected>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "app/command_binding.hpp"

namespace solvani {

class App;
struct AppState;

// What the application keeps about its engine starts; one per App.
class EngineSupervisor {
public:
    EngineSupervisor() = default;
    EngineSupervisor(const EngineSupervisor&) = delete;
    EngineSupervisor& operator=(const EngineSupervisor&) = delete;

    // Counts a start that is about to begin on a thread of its own; false
    // once the exit path has begun (the start must not happen).
    [[nodiscard]] bool register_start();
    void start_finished();

    // Requested once the exit path has begun.
    [[nodiscard]] std::stop_token exit_token() const { return exit_.get_token(); }
    // Taken first and held for a whole start: two starts writing the same
    // engine folder at once could leave two engines registering the same
    // accounts.
    [[nodiscard]] std::mutex& start_lock() { return start_mutex_; }

    // Refuses new starts and asks the starts under way to stop.
    void begin_exit();
    // Until every registered start has finished.
    void wait_for_starts();

private:
    std::mutex start_mutex_;
    std::stop_source exit_;
    std::mutex starts_mutex_;
    std::condition_variable starts_done_;
    int starts_running_ = 0;
    bool exiting_ = false;
};

// The whole engine start, on the caller's thread: starts the engine, fills
// the slot, sets the status, registers the enabled accounts, installs the
// custom hold music and emits the one "sip-event"
// {"class":"engine","type":"STATE"}. A second start waits for the first to
// finish; once the exit has begun a start stops its own engine.
void start_engine(App& app);

// Runs start_engine on a thread "engine-start" of the application (the
// start at program start-up, and each restart). Fails once the exit has
// begun or when no thread can be started.
[[nodiscard]] std::expected<void, std::string> begin_engine_start(App& app);

// The page's restart_engine: takes the engine out, stops it, and starts a
// new one on a thread of its own without waiting for it. Does nothing once
// the exit has begun.
void restart_engine(App& app);

// The exit path's engine part: see above. Idempotent.
void stop_engine_for_exit(App& app);

// The page's engine_log: the end of the engine's output.
[[nodiscard]] std::string engine_log(AppState& state);

// The bindings of restart_engine and engine_log.
[[nodiscard]] std::vector<CommandBinding> engine_link_commands();

}  // namespace solvani
