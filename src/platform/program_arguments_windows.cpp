/*
 * Splits the process's own command line and converts each argument after the first to UTF-8.
 */
#include "platform/program_arguments.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/utf16_windows.hpp"

namespace solvani {

std::vector<std::string> program_arguments(int, char**) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    // If the split fails, wide is null and the list stays empty.
    for (int i = 1; wide != nullptr && i < count; ++i) out.push_back(utf8_from_utf16(wide[i]).value_or(""));
    ::LocalFree(wide);
    return out;
}

}  // namespace solvani
