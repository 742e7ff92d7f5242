/*
 * Starts the headless host with pipes on its standard input and output and lets a test write
 * request lines and read whole lines back, on Windows and on POSIX systems. The constructor, send,
 * read_some and the destructor exist once per platform, while the line handling above them is
 * shared. Each read goes through next_line, which takes lines from a buffer filled by read_some
 * and records them in the list that seen() returns. Reading happens only inside these calls, on
 * the caller's thread, so output waits in the pipe until a test asks for it. The exit status is
 * collected after the output has ended.
 */
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace solvani {

// solvani-headless as a child process, spoken to in JSON lines.
class HeadlessProcess {
public:
    using Clock = std::chrono::steady_clock;

#ifdef _WIN32
    // `stderr_file`, when given, receives the host's standard error.
    explicit HeadlessProcess(std::vector<std::string> args, const std::filesystem::path& stderr_file = {}) {
        // Makes both ends of each pipe inheritable; the parent's ends have the flag removed again
        // below, or the child would hold its own input open and never see it end.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE child_in = nullptr;
        HANDLE child_out = nullptr;
        if (!::CreatePipe(&child_in, &stdin_, &inherit, 0) || !::CreatePipe(&stdout_, &child_out, &inherit, 0)) std::abort();
        // Our ends stay with us.
        ::SetHandleInformation(stdin_, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(stdout_, HANDLE_FLAG_INHERIT, 0);
        HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
        HANDLE err_file = INVALID_HANDLE_VALUE;
        if (!stderr_file.empty()) {
            err_file = ::CreateFileW(stderr_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (err_file != INVALID_HANDLE_VALUE) err = err_file;
        }
        std::wstring line = quoted(binary().wstring());
        // The arguments are taken as UTF-8 and converted to UTF-16 by way of a path.
        for (const auto& a : args) line += L" " + quoted(std::filesystem::path(std::u8string(a.begin(), a.end())).wstring());
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = child_in;
        si.hStdOutput = child_out;
        si.hStdError = err;
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write to the command line, hence the mutable buffer. Handles must be
        // inherited for the three standard ones to reach the child.
        if (!::CreateProcessW(binary().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            std::abort();
        }
        ::CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        ::CloseHandle(child_in);
        ::CloseHandle(child_out);
        if (err_file != INVALID_HANDLE_VALUE) ::CloseHandle(err_file);
    }
    // Unless the exit was already collected, the child is ended by force, and waited for so that
    // it no longer holds files in a test's folder.
    ~HeadlessProcess() {
        close_stdin();
        if (stdout_ != nullptr) ::CloseHandle(stdout_);
        if (process_ != nullptr) {
            if (!exited_) {
                ::TerminateProcess(process_, 1);
                ::WaitForSingleObject(process_, INFINITE);
            }
            ::CloseHandle(process_);
        }
    }
    HeadlessProcess(const HeadlessProcess&) = delete;
    HeadlessProcess& operator=(const HeadlessProcess&) = delete;

    static std::filesystem::path binary() {
        return std::filesystem::path(SOLVANI_BUILD_DIR) / "tools" / "headless" / "solvani-headless.exe";
    }

    void send(const std::string& line) {
        const std::string bytes = line + "\n";
        DWORD written = 0;
        ::WriteFile(stdin_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    void close_stdin() {
        if (stdin_ != nullptr) ::CloseHandle(stdin_);
        // Cleared so that a second call, such as the destructor's, does not close the handle
        // twice.
        stdin_ = nullptr;
    }

#else
    // `stderr_file`, when given, receives the host's standard error.
    explicit HeadlessProcess(std::vector<std::string> args, const std::filesystem::path& stderr_file = {}) {
        int in[2];
        int out[2];
        // O_CLOEXEC keeps the pipe ends out of the program being started. The copies that dup2
        // makes do not carry the flag, so the standard streams survive the exec.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
        const int err = stderr_file.empty() ? -1 : ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Everything the child needs is made before the fork.
        std::string exe = binary().string();
        // Points into the storage of exe and args, which therefore must not change before the
        // exec. The null pointer ends the list.
        std::vector<char*> argv;
        argv.push_back(exe.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child goes straight to exec or _exit; a program that cannot be run shows up as exit
        // status 127.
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
        // The parent also gives up the child's pipe ends; with its own copy of the write end open,
        // the output would never come to an end.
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
        // A pipe may take only part of a long line, so the rest is offered again.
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

#endif

    // The next line, or nothing at the end of output or after `timeout`.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Buffered lines come before the checks for end and deadline, so those that arrived
            // together with the end are still delivered. Bytes after the last line break are not
            // returned as a line.
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                seen_.push_back(line);
                return line;
            }
            if (eof_) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            read_some(static_cast<int>(left.count()));
        }
    }

    // The next line that is not an event pushed to the page (the engine's
    // start-up STATE event, for one, comes whenever the start ends).
    std::optional<std::string> next_non_event(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        for (;;) {
            // The timeout starts afresh for each line read.
            auto line = next_line(timeout);
            if (!line || !line->starts_with("{\"event\":")) return line;
        }
    }

    // Reads until a line starts with `prefix`; the lines passed over are kept
    // in seen().
    std::optional<std::string> line_starting(const std::string& prefix,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // Looks only at lines not yet returned. A reply passed over while waiting for a later one
        // is in seen() but is not found here again.
        while (auto line = next_line(timeout)) {
            if (line->starts_with(prefix)) return line;
        }
        return std::nullopt;
    }
    // The reply line of request `id`.
    std::optional<std::string> reply(int id, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // The comma closes the number: the prefix for request 1 does not match the reply to
        // request 12.
        return line_starting("{\"id\":" + std::to_string(id) + ",", timeout);
    }

    // Reads to the end of the output, then collects the exit status.
    std::optional<int> wait_exit() {
        while (next_line()) {
        }
        // next_line returns nothing for a time-out as well; only the end of the output allows the
        // wait for the exit.
        if (!eof_) return std::nullopt;
#ifdef _WIN32
        if (::WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        exited_ = true;
        return static_cast<int>(code);
#else
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        // The process id is released by waitpid, so the destructor must not signal it any more.
        exited_ = true;
        // A death by signal is reported as in a shell: SIGKILL, number 9, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
    }

    // The same, when the output ends within `within`; nothing otherwise.
    std::optional<int> wait_exit_within(std::chrono::milliseconds within) {
        const auto deadline = Clock::now() + within;
        while (!eof_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            (void)next_line(left);
        }
        return wait_exit();
    }

    [[nodiscard]] const std::vector<std::string>& seen() const { return seen_; }

private:
#ifdef _WIN32
    // Quotes one argument by the usual Windows rules, where backslashes are special only before a
    // quote. One backslash and a quote become three backslashes and the quote; a single backslash
    // at the end is doubled, so that it does not escape the closing quote.
    static std::wstring quoted(const std::wstring& arg) {
        std::wstring out = L"\"";
        std::size_t slashes = 0;
        for (wchar_t c : arg) {
            if (c == L'\\') {
                ++slashes;
            } else {
                if (c == L'"') out.append(slashes + 1, L'\\');
                slashes = 0;
            }
            out.push_back(c);
        }
        out.append(slashes, L'\\');
        return out + L"\"";
    }
    // Waits up to `ms` for output (an anonymous pipe cannot be waited on, so
    // it is looked at every few milliseconds).
    void read_some(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            DWORD ready = 0;
            // Fails once the child's end is closed, which is taken as the end of the output.
            if (!::PeekNamedPipe(stdout_, nullptr, 0, nullptr, &ready, nullptr)) {
                eof_ = true;
                return;
            }
            if (ready > 0) {
                char chunk[4096];
                DWORD n = 0;
                // Asks for no more than is ready, so the read does not block past the deadline.
                if (!::ReadFile(stdout_, chunk, std::min<DWORD>(ready, sizeof chunk), &n, nullptr) || n == 0) {
                    eof_ = true;
                } else {
                    buffer_.append(chunk, n);
                }
                return;
            }
            if (Clock::now() >= until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    HANDLE process_ = nullptr;
    HANDLE stdin_ = nullptr;
    HANDLE stdout_ = nullptr;
#else
    void read_some(int ms) {
        pollfd p{stdout_, POLLIN, 0};
        // A hang-up also wakes the poll; the read then returns 0 and marks the end.
        if (::poll(&p, 1, ms) <= 0) return;
        char chunk[4096];
        const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
        if (n <= 0) {
            eof_ = true;
        } else {
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
#endif
    // Bytes received but not yet returned as lines.
    std::string buffer_;
    bool eof_ = false;
    bool exited_ = false;
    // Every line returned by next_line, in order, including those a search passed over.
    std::vector<std::string> seen_;
};

}  // namespace solvani
