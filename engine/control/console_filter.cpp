/*
 * Puts a pipe in place of standard error and lets a thread copy its finished lines to the former
 * target. The destructor restores the descriptor, which ends the thread's input.
 */
#include "control/console_filter.hpp"

#include <unistd.h>

#include <string>
#include <string_view>

namespace solvani::sip_engine {

namespace {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void pass_lines(int from, int to) {
    std::string pending;
    char buf[4096];
    for (;;) {
        const auto n = ::read(from, buf, sizeof(buf));
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // "a\rb\n" passes on only "b\n". What follows the last line end stays in pending for the
        // next read.
        for (std::size_t end; (end = pending.find_first_of("\r\n", start)) != std::string::npos; start = end + 1) {
            if (pending[end] == '\n') write_all(to, std::string_view(pending).substr(start, end - start + 1));
        }
        pending.erase(0, start);
    }
    write_all(to, pending);
}

}  // namespace

ConsoleFilter::ConsoleFilter() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The former target must be duplicated before dup2 replaces it. A negative original_ later
    // tells the destructor that nothing was set up.
    original_ = ::dup(STDERR_FILENO);
    if (original_ < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (original_ >= 0) ::close(original_);
        original_ = -1;
        return;
    }
    ::close(fds[1]);
    read_end_ = fds[0];
    thread_ = std::thread([from = read_end_, to = original_] { pass_lines(from, to); });
}

ConsoleFilter::~ConsoleFilter() {
    if (original_ < 0) return;
    // The pipe's last write end goes with this: the thread reads to its end.
    (void)::dup2(original_, STDERR_FILENO);
    // The thread still uses both descriptors until it ends, so they are closed only after the
    // join.
    if (thread_.joinable()) thread_.join();
    ::close(read_end_);
    ::close(original_);
}

}  // namespace solvani::sip_engine
