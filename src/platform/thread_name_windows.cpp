#include <string>

#include <windows.h>

#include "platform/thread_name.hpp"

namespace solvani {

void set_current_thread_name(std::string_view name) {
    std::wstring w;
    for (char c : name) w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    ::SetThreadDescription(::GetCurrentThread(), w.c_str());
}

}  // namespace solvani
