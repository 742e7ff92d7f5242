#pragma once

// Child processes as the tests see them (Linux: /proc; Windows: the process
// list), and waiting with a deadline.

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace solvani {

#ifdef _WIN32

// Our child processes that run the stand-in engine. Windows does not show a
// process's working folder, so `folder` is not checked: the tests of one
// program run one after another, so every engine child is the test's own.
inline std::vector<int> engine_processes_in(const std::filesystem::path&) {
    std::vector<int> out;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == ::GetCurrentProcessId() &&
            std::wstring_view(entry.szExeFile).starts_with(L"solvani-fake-engine")) {
            out.push_back(static_cast<int>(entry.th32ProcessID));
        }
    }
    ::CloseHandle(snapshot);
    std::sort(out.begin(), out.end());
    return out;
}

// True while the process runs.
inline bool process_running(int pid) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return false;
    const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return running;
}

#else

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

// True while the process runs (a zombie waiting to be reaped has ended).
inline bool process_running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    if (!(stat >> pid_field >> name >> state)) return false;
    return state != "Z" && state != "X";
}

#endif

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
