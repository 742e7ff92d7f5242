#include "app/task_threads.hpp"

#include <system_error>
#include <utility>

#include "platform/describe_error.hpp"
#include "platform/thread_name.hpp"

namespace solvani {

CommandThread::CommandThread()
    : thread_([this] {
          set_current_thread_name("commands");
          loop();
      }) {}

CommandThread::~CommandThread() { stop(); }

PostResult CommandThread::post(Task task) {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return std::unexpected(PostRefused{.stopping = true, .reason = {}});
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return {};
}

void CommandThread::stop() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // From a command itself the thread cannot be joined; it ends after that
    // command and is joined by the owner's own stop.
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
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
        // The dispatcher has already turned a command's own failure into its
        // reply; anything else is reported and the thread goes on.
        run_thread_body("commands", task);
    }
}

WorkerPool::~WorkerPool() { stop(); }

PostResult WorkerPool::post(Task task) {
    std::unique_lock lock(mutex_);
    if (stopping_) return std::unexpected(PostRefused{.stopping = true, .reason = {}});
    queue_.push_back(std::move(task));
    if (queue_.size() <= idle_) {
        lock.unlock();
        wake_.notify_one();
        return {};
    }
    try {
        threads_.emplace_back([this] {
            set_current_thread_name("worker");
            loop();
        });
    } catch (const std::system_error& e) {
        // Nobody would take the task: it is handed back as a refusal.
        queue_.pop_back();
        return std::unexpected(PostRefused{.stopping = false, .reason = describe_error(e.code())});
    }
    return {};
}

bool WorkerPool::on_own_thread() const {
    const auto self = std::this_thread::get_id();
    for (const auto& t : threads_) {
        if (t.get_id() == self) return true;
    }
    return false;
}

void WorkerPool::stop() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        // A task stopping its own pool only marks it; the owner's stop joins.
        if (on_own_thread()) {
            wake_.notify_all();
            return;
        }
    }
    wake_.notify_all();
    // Tasks still running may not post new ones (post refuses), so the set of
    // threads is fixed from here on.
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        if (t.joinable()) t.join();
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
        run_thread_body("worker", task);
    }
}

}  // namespace solvani
