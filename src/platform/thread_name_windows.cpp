/*
 * Names the calling thread through SetThreadDescription, and leaves it unnamed where that function
 * is missing.
 */
#include <string>

#include <windows.h>

#include "platform/thread_name.hpp"

namespace solvani {

void set_current_thread_name(std::string_view name) {
    // Looked up at run time: older Windows versions lack it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    FARPROC proc = ::GetProcAddress(kernel, "SetThreadDescription");
    if (proc == nullptr) return;
    auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(proc));
    std::wstring w;
    // Through unsigned char, as a negative char would be sign-extended: 0xE9 must give 0x00E9, not
    // 0xFFE9.
    for (char c : name) w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    set(::GetCurrentThread(), w.c_str());
}

}  // namespace solvani
