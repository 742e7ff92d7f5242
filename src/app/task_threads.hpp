#pragma once

// The two kinds of threads that run page commands: one command thread that
// runs the synchronous commands one after another in the order they were
// posted, and a pool for the asynchronous ones that grows whenever every
// worker is busy, so that no task waits behind another.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace solvani {

using Task = std::move_only_function<void()>;

class CommandThread {
public:
    CommandThread();
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    // False once stopped; the task is then dropped unrun.
    bool post(Task task);
    // Runs what is queued, then ends the thread. Idempotent.
    void stop();
    [[nodiscard]] bool on_this_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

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
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False once stopped; the task is then dropped unrun.
    bool post(Task task);
    // Lets every queued and running task finish, then joins the workers.
    void stop();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace solvani
