#include "app/task_threads.hpp"

#include <utility>

namespace solvani {
namespace {

// Exceptions never leave a thread body; the dispatcher has already turned a
// command's own failure into its reply.
void run_guarded(Task& task) {
    try {
        task();
    } catch (...) {
    }
}

}  // namespace

CommandThread::CommandThread() : thread_([this] { loop(); }) {}

CommandThread::~CommandThread() { stop(); }

bool CommandThread::post(Task task) {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void CommandThread::stop() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable() && !on_this_thread()) thread_.join();
}

void CommandThread::loop() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        run_guarded(task);
    }
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::post(Task task) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_) {
        threads_.emplace_back([this] { loop(); });
    } else {
        lock.unlock();
        wake_.notify_one();
    }
    return true;
}

void WorkerPool::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Tasks still running may not post new ones (post refuses), so the set of
    // threads is fixed from here on.
    {
        std::lock_guard guard(mutex_);
        threads.swap(threads_);
    }
    const auto self = std::this_thread::get_id();
    for (auto& t : threads) {
        if (t.get_id() == self) {
            t.detach();
        } else if (t.joinable()) {
            t.join();
        }
    }
}

void WorkerPool::loop() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        run_guarded(task);
    }
}

}  // namespace solvani
