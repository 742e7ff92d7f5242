#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <string>

#include "server.hpp"

namespace solvani::fake_engine {

std::int64_t parent_process_id() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const DWORD self = ::GetCurrentProcessId();
    std::int64_t parent = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    ::CloseHandle(snapshot);
    return parent;
}

// Windows never hands an orphan to another parent: the parent itself is asked.
bool parent_has_ended(std::int64_t parent) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parent));
    if (h == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    const bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    ::CloseHandle(h);
    return ended;
}

void remove_environment_variable(const char* name) {
    // Both the process's block and the C runtime's copy that getenv reads.
    ::SetEnvironmentVariableA(name, nullptr);
    ::_putenv((std::string(name) + "=").c_str());
}

// Windows has no SIGPIPE: a write to a closed connection fails as it is.
void ignore_broken_pipe() {}

}  // namespace solvani::fake_engine
