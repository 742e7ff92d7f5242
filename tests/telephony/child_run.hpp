#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace solvani {

// How a child program ended.
struct ChildResult {
    int exit_code = -1;         // -1: killed or not started
    std::uint64_t peak_kib = 0;  // largest resident size seen
    bool over_memory = false;   // killed for passing the memory limit
    bool timed_out = false;
    std::string output;         // its standard output
};

inline std::uint64_t resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// Runs a program (found on PATH) to its end, its standard output kept in
// `output_file` and its errors dropped. It is killed when its resident
// memory passes `memory_limit_kib` or when `deadline` passes, so that a
// fault shows as a failed test instead of a machine out of memory.
inline ChildResult run_child(const std::vector<std::string>& args, const std::filesystem::path& output_file,
                             std::uint64_t memory_limit_kib = 0, std::chrono::seconds deadline = std::chrono::seconds(120),
                             const std::vector<std::string>& extra_env = {}) {
    ChildResult result;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;

    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        const std::uint64_t rss = resident_kib(pid);
        result.peak_kib = std::max(result.peak_kib, rss);
        const bool over = memory_limit_kib != 0 && rss > memory_limit_kib;
        const bool late = std::chrono::steady_clock::now() > end;
        if (over || late) {
            result.over_memory = over;
            result.timed_out = late;
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        // Sampling period of the memory watch, not a wait for an event.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.peak_kib = std::max<std::uint64_t>(result.peak_kib, static_cast<std::uint64_t>(usage.ru_maxrss));
    if (WIFEXITED(status) && !result.over_memory && !result.timed_out) result.exit_code = WEXITSTATUS(status);
    std::ifstream out(output_file, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    return result;
}

}  // namespace solvani
