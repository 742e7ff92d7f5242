/*
 * Reads the DNS host name and converts it to UTF-8.
 */
#include "platform/device_info.hpp"

#include <windows.h>

#include <string>

#include "platform/utf16_windows.hpp"

namespace solvani {

std::optional<std::string> system_host_name() {
    // The first call only reports the size with its terminating zero, the second the length
    // without it: 5, then 4 for "desk".
    DWORD size = 0;
    ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) return std::nullopt;
    std::wstring wide(size, L'\0');
    if (!::GetComputerNameExW(ComputerNameDnsHostname, wide.data(), &size)) return std::nullopt;
    wide.resize(size);
    // Unpaired surrogates are refused rather than replaced.
    return utf8_from_utf16(wide);
}

}  // namespace solvani
