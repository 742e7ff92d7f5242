#pragma once

// Setting this process's environment from a test, with UTF-8 values (paths
// included) on every platform.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#endif

#include "platform/path_utf8.hpp"

namespace solvani {

inline void set_env(const char* name, std::string_view value) {
#ifdef _WIN32
    // The C runtime's copy (getenv) and the process's own block (children),
    // in UTF-16 so that any path survives.
    auto wide = [](std::string_view s) {
        std::wstring out(s.size() + 1, L'\0');
        const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(),
                                            static_cast<int>(out.size()));
        out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
        return out;
    };
    ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
#else
    ::setenv(name, std::string(value).c_str(), 1);
#endif
}

inline void set_env(const char* name, const char* value) { set_env(name, std::string_view(value)); }
inline void set_env(const char* name, const std::string& value) { set_env(name, std::string_view(value)); }
inline void set_env(const char* name, const std::filesystem::path& value) { set_env(name, path_utf8(value)); }

inline void unset_env(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

}  // namespace solvani
