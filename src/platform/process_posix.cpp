/*
 * Starts child processes with posix_spawn and follows them with waitpid. Both spawn functions open
 * the child's streams close-on-exec, pass them to spawn_with_streams and record the pid in a
 * Process with running_ set. That flag means a child is still to be reaped: try_wait() and wait()
 * clear it as they store the exit status. kill() only sends the signal and leaves the flag set, so
 * a wait must still follow it.
 */
#include "platform/process.hpp"
#include "platform/unique_fd_posix.hpp"
#include "text/utf8.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace solvani {

namespace {

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

// Owns the list of descriptor and folder changes that the child makes before the program starts.
// The list is destroyed only if its init succeeded, and copying is off because two owners would
// destroy it twice.
class FileActions {
public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
    }
    [[nodiscard]] bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_{};
    bool ok_ = false;
};

class SpawnAttr {
public:
    SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    ~SpawnAttr() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    [[nodiscard]] bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

// Our environment without the variables that extra_env names, followed by extra_env. With
// PATH=/bin here and PATH=/opt there, the child gets only PATH=/opt; if the old entry stayed, a
// lookup in the child could find it first.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        const std::string_view key = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [k, v] : spec.extra_env) {
            if (k == key) replaced = true;
        }
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [k, v] : spec.extra_env) env.push_back(k + "=" + v);
    return env;
}

// Starts the program with these descriptors as its standard input, output
// and error.
std::expected<pid_t, std::error_code> spawn_with_streams(const ProcessSpec& spec, int in, int out, int err) {
    FileActions fa;
    SpawnAttr attr;
    if (!fa.ok() || !attr.ok()) return std::unexpected(errno_code(ENOMEM));
    // The posix_spawn family returns its error number instead of setting errno, so rc carries it.
    int rc = 0;
    // dup2 onto 0, 1 and 2 clears close-on-exec there; every other
    // descriptor, whoever opened it and however, is closed in the child.
    if ((rc = ::posix_spawn_file_actions_adddup2(fa.get(), in, 0)) != 0 ||
        (rc = ::posix_spawn_file_actions_adddup2(fa.get(), out, 1)) != 0 ||
        (rc = ::posix_spawn_file_actions_adddup2(fa.get(), err, 2)) != 0 ||
        (rc = ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3)) != 0) {
        return std::unexpected(errno_code(rc));
    }
    // The change of folder happens in the child alone and before the program is started, so a
    // relative program path is resolved from working_dir.
    if (!spec.working_dir.empty()) {
        if ((rc = ::posix_spawn_file_actions_addchdir_np(fa.get(), spec.working_dir.c_str())) != 0) {
            return std::unexpected(errno_code(rc));
        }
    }
    // The child starts with an empty signal mask and SIGPIPE at its default,
    // whatever this process ignores or blocks.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if ((rc = ::posix_spawnattr_setsigmask(attr.get(), &none)) != 0 ||
        (rc = ::posix_spawnattr_setsigdefault(attr.get(), &defaults)) != 0 ||
        (rc = ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) != 0) {
        return std::unexpected(errno_code(rc));
    }

    std::string program = spec.program.string();
    std::vector<std::string> args_store;
    args_store.reserve(spec.args.size() + 1);
    args_store.push_back(program);
    for (const auto& a : spec.args) args_store.push_back(a);
    std::vector<char*> argv;
    // These pointers lead into args_store, which must stay unchanged until posix_spawn returns;
    // envp depends on env_store in the same way.
    for (auto& a : args_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store = child_environment(spec);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    rc = ::posix_spawn(&pid, program.c_str(), fa.get(), attr.get(), argv.data(), envp.data());
    if (rc != 0) return std::unexpected(errno_code(rc));
    return pid;
}

}  // namespace

std::expected<Process, std::error_code> spawn_process(const ProcessSpec& spec) {
    UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_in.get() < 0) return std::unexpected(errno_code(errno));
    const char* out_path = spec.output_file.empty() ? "/dev/null" : spec.output_file.c_str();
    // With O_APPEND each write goes to the current end of the file, so output and error, which
    // share this descriptor, add to earlier content without overwriting it or each other. A newly
    // created file gives no access to group or others (0600).
    UniqueFd out(::open(out_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (out.get() < 0) return std::unexpected(errno_code(errno));
    auto pid = spawn_with_streams(spec, null_in.get(), out.get(), out.get());
    if (!pid) return std::unexpected(pid.error());
    Process p;
    p.pid_ = *pid;
    p.running_ = true;
    return p;
}

std::expected<PipedProcess, std::error_code> spawn_piped_process(const ProcessSpec& spec) {
    UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_in.get() < 0) return std::unexpected(errno_code(errno));
    // Both ends are close-on-exec here; the child's dup2 onto 1 and 2 is
    // the only copy of a write end that it keeps.
    int out_fds[2];
    if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
    UniqueFd out_read(out_fds[0]);
    UniqueFd out_write(out_fds[1]);
    int err_fds[2];
    if (::pipe2(err_fds, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
    UniqueFd err_read(err_fds[0]);
    UniqueFd err_write(err_fds[1]);
    auto pid = spawn_with_streams(spec, null_in.get(), out_write.get(), err_write.get());
    if (!pid) return std::unexpected(pid.error());
    // Our copies of the write ends close here, so the readers see the end
    // of each stream once the child (and whatever inherited them) is gone.
    PipedProcess child;
    child.process.pid_ = *pid;
    child.process.running_ = true;
    // release() gives the read ends up to the OutputPipes, which close them from now on; otherwise
    // they would be closed on return.
    child.out.fd_ = out_read.release();
    child.err.fd_ = err_read.release();
    return child;
}

OutputPipe::OutputPipe(OutputPipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OutputPipe::~OutputPipe() { close(); }

// Leaves -1 behind, so the destructor that runs after read_pipe_to_end does not close a number
// that may by then belong to another file.
void OutputPipe::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string read_pipe_to_end(OutputPipe& pipe) {
    std::string bytes;
    char chunk[65536];
    // A pipe that is default-made, moved from or already read holds -1 and gives an empty string.
    while (pipe.fd_ >= 0) {
        const ssize_t n = ::read(pipe.fd_, chunk, sizeof chunk);
        if (n > 0) {
            bytes.append(chunk, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    pipe.close();
    return bytes;
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      running_(std::exchange(other.running_, false)),
      exit_status_(std::exchange(other.exit_status_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        reset();
        pid_ = std::exchange(other.pid_, 0);
        running_ = std::exchange(other.running_, false);
        exit_status_ = std::exchange(other.exit_status_, std::nullopt);
    }
    return *this;
}

Process::~Process() { reset(); }

// Kills before waiting: wait() alone would block for as long as the child runs, and kill() alone
// would leave a zombie.
void Process::reset() noexcept {
    if (running_) {
        (void)kill();
        (void)wait();
    }
    pid_ = 0;
    running_ = false;
}

namespace {

// Exit code 3 stays 3; a child ended by SIGKILL (9) gives 128 + 9 = 137. The waitpid calls do not
// pass WUNTRACED, so a status that arrives here is that of an ended child, not a stopped one.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

std::expected<bool, std::error_code> Process::try_wait() {
    // Also true for a Process that was never started or was moved from. Once a child is reaped its
    // pid may be reused, so it must not be waited for again.
    if (!running_) return true;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            running_ = false;
            exit_status_ = exit_code_of(status);
            return true;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        return std::unexpected(errno_code(errno));
    }
}

std::expected<void, std::error_code> Process::wait() {
    if (!running_) return {};
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) {
            running_ = false;
            exit_status_ = exit_code_of(status);
            return {};
        }
        // A signal handler can interrupt the wait; the child is still unreaped then, so the call
        // is repeated.
        if (errno == EINTR) continue;
        return std::unexpected(errno_code(errno));
    }
}

std::expected<void, std::error_code> Process::kill() {
    // Only an unreaped child is signalled: its pid cannot have been reused.
    if (!running_) return {};
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(errno_code(errno));
    return {};
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
    // The path keeps its own copy, since a later change to the environment may invalidate what
    // getenv returned.
    return std::filesystem::path(v);
}

std::expected<std::filesystem::path, std::error_code> current_executable_path() {
    std::error_code ec;
    // On Linux this link leads to the running program's file; the error_code overload reports a
    // failure instead of throwing.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec);
    return p;
}

}  // namespace solvani
