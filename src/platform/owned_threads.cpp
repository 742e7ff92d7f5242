#include "platform/owned_threads.hpp"

#include <cstdio>
#include <exception>
#include <system_error>
#include <vector>

#include "platform/describe_error.hpp"
#include "platform/thread_name.hpp"

namespace solvani {

void run_thread_body(std::string_view thread_name, Task& body) noexcept {
    const auto report = [&](const char* what) {
        std::fprintf(stderr, "solvani: thread %.*s: uncaught exception: %s\n", static_cast<int>(thread_name.size()),
                     thread_name.data(), what);
    };
    try {
        body();
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("(not a standard exception)");
    }
}

OwnedThreads::~OwnedThreads() { close_and_join(); }

void OwnedThreads::reap_finished() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->finished && !it->joining) {
            // It has already left the lock for good: joining it here is brief.
            if (it->thread.joinable()) it->thread.join();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

std::expected<void, std::string> OwnedThreads::spawn(std::string_view name, Task body) {
    std::lock_guard guard(mutex_);
    if (closed_) return std::unexpected(std::string("the program is closing"));
    reap_finished();
    Entry& entry = entries_.emplace_back();
    try {
        entry.thread = std::thread([this, &entry, name = std::string(name), body = std::move(body)]() mutable {
            set_current_thread_name(name);
            run_thread_body(name, body);
            body = nullptr;  // what the body holds goes before the thread counts as finished
            std::lock_guard done(mutex_);
            entry.finished = true;
        });
    } catch (const std::system_error& e) {
        entries_.pop_back();
        return std::unexpected(describe_error(e.code()));
    }
    return {};
}

void OwnedThreads::close_and_join() {
    const auto self = std::this_thread::get_id();
    std::vector<Entry*> to_join;
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
        // No thread can be added from here on, so the set is fixed. An entry
        // stays in the list until its thread is joined: the thread marks it
        // finished as its last step.
        for (auto& e : entries_) {
            if (e.joining || e.thread.get_id() == self) continue;
            e.joining = true;
            to_join.push_back(&e);
        }
    }
    for (Entry* e : to_join) {
        if (e->thread.joinable()) e->thread.join();
    }
    std::lock_guard guard(mutex_);
    std::erase_if(entries_, [](const Entry& e) { return e.joining && !e.thread.joinable(); });
}

bool OwnedThreads::closed() const {
    std::lock_guard guard(mutex_);
    return closed_;
}

std::size_t OwnedThreads::running() const {
    std::lock_guard guard(mutex_);
    std::size_t n = 0;
    for (const auto& e : entries_) n += e.finished ? 0 : 1;
    return n;
}

}  // namespace solvani
