#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace solvani {

// How to start a child process.
struct ProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> args;                              // UTF-8, without the program itself
    std::filesystem::path working_dir;                          // empty: the caller's
    std::vector<std::pair<std::string, std::string>> extra_env; // added to (or replacing in) our environment
    // Standard output and standard error both go to this file, opened for
    // appending; empty: the null device. Standard input is always the null device.
    std::filesystem::path output_file;
};

struct PipedProcess;

#ifdef _WIN32
using NativePid = std::uint32_t;
#else
using NativePid = int;
#endif

// A started child process. Nothing but its three standard streams is
// inherited from us, and on Windows it gets no console window.
// Destroying a Process that has not been waited for kills it and reaps it,
// so no child outlives its handle by accident.
class Process {
public:
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    [[nodiscard]] NativePid pid() const { return pid_; }

    // True once the process has ended; never blocks.
    [[nodiscard]] std::expected<bool, std::error_code> try_wait();
    // Blocks until the process has ended.
    std::expected<void, std::error_code> wait();
    // Ends the process at once (no chance to clean up). Killing a process
    // that has already ended succeeds.
    std::expected<void, std::error_code> kill();
    // How it ended, once a wait has seen it end: its exit code (POSIX: a
    // signal gives 128 plus its number).
    [[nodiscard]] std::optional<int> exit_status() const { return exit_status_; }

private:
    friend std::expected<Process, std::error_code> spawn_process(const ProcessSpec& spec);
    friend std::expected<PipedProcess, std::error_code> spawn_piped_process(const ProcessSpec& spec);
    void reset() noexcept;

    NativePid pid_ = 0;
    bool running_ = false;  // started and not reaped yet
    std::optional<int> exit_status_;
#ifdef _WIN32
    void* handle_ = nullptr;
#endif
};

[[nodiscard]] std::expected<Process, std::error_code> spawn_process(const ProcessSpec& spec);

// Our end of a pipe that carries one output stream of a child. Closed when
// it goes.
class OutputPipe {
public:
    OutputPipe() = default;
    OutputPipe(OutputPipe&& other) noexcept;
    OutputPipe& operator=(OutputPipe&& other) noexcept;
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;
    ~OutputPipe();

private:
    friend std::expected<PipedProcess, std::error_code> spawn_piped_process(const ProcessSpec& spec);
    friend std::string read_pipe_to_end(OutputPipe& pipe);
    void close() noexcept;

#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

struct PipedProcess {
    Process process;
    OutputPipe out;  // the child's standard output
    OutputPipe err;  // the child's standard error
};

// Starts a child whose standard output and standard error each go to a pipe
// of their own (`output_file` is not used); standard input is the null
// device. Only the child's ends of the pipes are inherited, besides what
// spawn_process gives every child.
[[nodiscard]] std::expected<PipedProcess, std::error_code> spawn_piped_process(const ProcessSpec& spec);

// Everything the child writes until every writer has closed its end; a read
// error ends the reading silently. Closes the pipe. Blocks meanwhile, so
// each pipe of a child gets a reader of its own: a full pipe would otherwise
// stop the child.
[[nodiscard]] std::string read_pipe_to_end(OutputPipe& pipe);

// The value of an environment variable as a path; nothing when it is unset
// or not valid Unicode.
[[nodiscard]] std::optional<std::filesystem::path> environment_path(const char* name);

// The path of the running program, when the system can tell.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> current_executable_path();

}  // namespace solvani
