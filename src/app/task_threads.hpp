#pragma once

// The two kinds of threads that run page commands: one command thread that
// runs the synchronous commands one after another in the order they were
// posted, and a pool for the asynchronous ones that grows whenever every
// worker is busy, so that no task waits behind another.
//
// Both are stopped from outside their own threads by their owner (the
// application). A stop asked from inside (a task that ends the program) only
// marks them as stopping; the owner's later stop joins every thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/owned_threads.hpp"

namespace solvani {

// Why a task was not taken: the threads are stopping, or the system could not
// start a thread for it (its text). The task is dropped unrun.
struct PostRefused {
    bool stopping = false;
    std::string reason;
};
using PostResult = std::expected<void, PostRefused>;

class CommandThread {
public:
    CommandThread();
    // Stops; must run outside the command thread.
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    PostResult post(Task task);
    // Runs what is queued, then ends the thread and joins it (from outside).
    // Idempotent.
    void stop();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

class WorkerPool {
public:
    WorkerPool() = default;
    // Stops; must run outside the pool's threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    PostResult post(Task task);
    // Lets every queued and running task finish, then joins the workers
    // (from outside). Idempotent.
    void stop();

private:
    void loop();
    [[nodiscard]] bool on_own_thread() const;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace solvani
