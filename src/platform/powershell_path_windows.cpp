/*
 * Asks Windows for the system folder, enlarging the buffer until the answer fits, and appends
 * PowerShell's fixed location to it.
 */
#include <string>

#include <windows.h>

#include "platform/powershell_path.hpp"

namespace solvani {

std::expected<std::filesystem::path, std::error_code> system_powershell_path() {
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
        const UINT n = ::GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
        if (n == 0) return std::unexpected(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
        // On success n leaves out the terminating null, so a result that fits is strictly below
        // the size.
        if (n < dir.size()) {
            dir.resize(n);
            break;
        }
        // Too small: n is the size needed, terminating null included.
        dir.resize(n);
    }
    return std::filesystem::path(dir + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
}

}  // namespace solvani
