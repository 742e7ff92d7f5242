#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace solvani {

// solvani-headless as a child process, spoken to in JSON lines.
class HeadlessProcess {
public:
    using Clock = std::chrono::steady_clock;

    // `stderr_file`, when given, receives the host's standard error.
    explicit HeadlessProcess(std::vector<std::string> args, const std::filesystem::path& stderr_file = {}) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
        const int err = stderr_file.empty() ? -1 : ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Everything the child needs is made before the fork.
        std::string exe = binary().string();
        std::vector<char*> argv;
        argv.push_back(exe.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            if (err >= 0) ::dup2(err, STDERR_FILENO);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        if (err >= 0) ::close(err);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~HeadlessProcess() {
        close_stdin();
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HeadlessProcess(const HeadlessProcess&) = delete;
    HeadlessProcess& operator=(const HeadlessProcess&) = delete;

    static std::filesystem::path binary() {
        return std::filesystem::path(SOLVANI_BUILD_DIR) / "tools" / "headless" / "solvani-headless";
    }

    void send(const std::string& line) {
        const std::string bytes = line + "\n";
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(stdin_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    // The next line, or nothing at the end of output or after `timeout`.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                seen_.push_back(line);
                return line;
            }
            if (eof_) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) {
                eof_ = true;
            } else {
                buffer_.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }

    // The next line that is not an event pushed to the page (the engine's
    // start-up STATE event, for one, comes whenever the start ends).
    std::optional<std::string> next_non_event(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        for (;;) {
            auto line = next_line(timeout);
            if (!line || !line->starts_with("{\"event\":")) return line;
        }
    }

    // Reads until a line starts with `prefix`; the lines passed over are kept
    // in seen().
    std::optional<std::string> line_starting(const std::string& prefix) {
        while (auto line = next_line()) {
            if (line->starts_with(prefix)) return line;
        }
        return std::nullopt;
    }
    // The reply line of request `id`.
    std::optional<std::string> reply(int id) { return line_starting("{\"id\":" + std::to_string(id) + ","); }

    // Reads to the end of the output, then collects the exit status.
    std::optional<int> wait_exit() {
        while (next_line()) {
        }
        if (!eof_) return std::nullopt;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    [[nodiscard]] const std::vector<std::string>& seen() const { return seen_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
    bool eof_ = false;
    bool exited_ = false;
    std::vector<std::string> seen_;
};

}  // namespace solvani
