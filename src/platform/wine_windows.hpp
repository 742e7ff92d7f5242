#pragma once

// Whether this Windows program runs under Wine (the Windows build's tests do),
// for the few places where Wine is known to lack what Windows has. Only
// Wine's ntdll has wine_get_version.

#include <windows.h>

namespace solvani {

[[nodiscard]] inline bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace solvani
