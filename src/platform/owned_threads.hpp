#pragma once

// Threads with an owner that joins them.
//
// Every short-lived thread of the back end (an engine start, an engine's
// reader, and later an automatic forwarding, a re-dial, a watch refresh) is
// started through an OwnedThreads instead of being detached. The application
// holds one (App::threads()); the telephony and service layers reach it
// through the context the application gives them. Threads that have ended are
// joined as new ones start; close_and_join joins the rest, so that nothing a
// thread uses can be destroyed while it runs.
//
// A thread body that throws is reported on stderr and ends its thread
// cleanly: an exception never takes the process down.

#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace solvani {

using Task = std::move_only_function<void()>;

// Runs `body`, catching whatever it throws and reporting it on stderr under
// `thread_name`. Every thread body of the back end runs through it.
void run_thread_body(std::string_view thread_name, Task& body) noexcept;

class OwnedThreads {
public:
    OwnedThreads() = default;
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;
    // Closes and joins; must run on a thread that is not one of its own.
    ~OwnedThreads();

    // Starts `body` on a new thread named `name` (the system shows at most 15
    // bytes of it). Fails with a text when the owner is closed or the system
    // cannot start a thread; the body is then dropped unrun.
    [[nodiscard]] std::expected<void, std::string> spawn(std::string_view name, Task body);

    // Refuses new threads from now on and joins every thread started so far.
    // Called from one of its own threads, it joins the others and leaves its
    // caller to a later call (the destructor). Blocks as long as the threads
    // run: whoever calls it first ends what they wait for (stops the engine,
    // closes connections).
    void close_and_join();

    [[nodiscard]] bool closed() const;
    // Threads started and not yet finished.
    [[nodiscard]] std::size_t running() const;

private:
    struct Entry {
        std::thread thread;
        bool finished = false;
        bool joining = false;  // close_and_join has taken it on
    };
    // Joins the threads that have finished; the lock is held.
    void reap_finished();

    mutable std::mutex mutex_;
    std::list<Entry> entries_;
    bool closed_ = false;
};

}  // namespace solvani
