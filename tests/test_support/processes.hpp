#pragma once

// Child processes as the tests see them in /proc, and waiting with a deadline.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace solvani {

// Our child processes whose working folder is `folder`: the engines started
// there (not their helpers, such as the sanitizer's leak checker at exit).
inline std::vector<int> engine_processes_in(const std::filesystem::path& folder) {
    auto parent_of = [](const std::filesystem::path& entry) {
        std::ifstream in(entry / "stat");
        const std::string stat{std::istreambuf_iterator<char>(in), {}};
        const auto close = stat.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int ppid = -1;
        rest >> state >> ppid;
        return ppid;
    };
    std::vector<int> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code lec;
        if (std::filesystem::read_symlink(e.path() / "cwd", lec) == folder && parent_of(e.path()) == ::getpid()) {
            out.push_back(std::stoi(name));
        }
    }
    return out;
}

// Polls `pred` until it holds or `within` has passed.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace solvani
