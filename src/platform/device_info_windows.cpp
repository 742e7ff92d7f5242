#include "platform/device_info.hpp"

#include <windows.h>

#include <string>

namespace solvani {

std::optional<std::string> system_host_name() {
    DWORD size = 0;
    ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) return std::nullopt;
    std::wstring wide(size, L'\0');
    if (!::GetComputerNameExW(ComputerNameDnsHostname, wide.data(), &size)) return std::nullopt;
    wide.resize(size);
    // Unpaired surrogates are refused rather than replaced.
    const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

}  // namespace solvani
