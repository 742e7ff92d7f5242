#pragma once

// The error of a failed CreateFileW or MoveFileExW on `path`, in the portable codes that
// callers compare with: no such file, and a folder where a file belongs
// (Windows reports that one as "access denied").

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace solvani {

[[nodiscard]] inline std::error_code file_open_error(DWORD code, const std::filesystem::path& path) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (code == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return std::make_error_code(std::errc::is_a_directory);
        }
    }
    return {static_cast<int>(code), std::system_category()};
}

}  // namespace solvani
