/*
 * Posted lines gather in a queue under a mutex, and one worker thread takes the whole queue at
 * once and writes it as a single run of bytes with the lock released. Closing sets a flag under
 * the same mutex, wakes the worker and joins it.
 */
#include "line_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace solvani {
namespace {

void write_all(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // Windows' write takes an unsigned int count.
        const ssize_t n = ::write(fd, p, static_cast<unsigned>(std::min<std::size_t>(left, 1U << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the reader has gone; nothing left to tell
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

// The thread member is declared last, so the mutex, queue and flag exist before loop() can touch
// them.
LineWriter::LineWriter(int fd) : fd_(fd), thread_([this] { loop(); }) {}

LineWriter::~LineWriter() { close(); }

void LineWriter::post(std::string line) {
    {
        std::lock_guard guard(mutex_);
        if (closing_) return;
        line += '\n';
        queue_.push_back(std::move(line));
    }
    wake_.notify_one();
}

void LineWriter::close() {
    {
        std::lock_guard guard(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void LineWriter::loop() {
    for (;;) {
        std::deque<std::string> batch;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            // An empty queue here means closing_ is set; lines accepted before that have already
            // been written.
            if (queue_.empty()) return;
            batch.swap(queue_);
        }
        std::string bytes;
        for (auto& line : batch) bytes += line;
        write_all(fd_, bytes);
    }
}

}  // namespace solvani
