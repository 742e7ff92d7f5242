/*
 * Reads disk files through Win32 handles, whose file position read() and seek() move. CreateFileW
 * reports failure as INVALID_HANDLE_VALUE, while a closed InputFile holds null, so open() tests
 * the result before wrapping it. A failed CreateFileW goes through file_open_error to get a
 * portable code; the reading calls return the Windows code in the system category.
 */
#include "platform/input_file.hpp"

#include <windows.h>

#include "platform/file_error_windows.hpp"

#include <algorithm>
#include <utility>

namespace solvani {

namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

}  // namespace

std::expected<InputFile, std::error_code> InputFile::open(const std::filesystem::path& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder is refused with access denied, which
    // file_open_error turns into is_a_directory.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(file_open_error(::GetLastError(), path));
    InputFile file(h);
    // Only a file on disk: a pipe or a device in its place is not waited for.
    if (::GetFileType(h) != FILE_TYPE_DISK) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return file;
}

void InputFile::close() noexcept {
    if (native_ != closed) ::CloseHandle(std::exchange(native_, closed));
}

std::expected<std::size_t, std::error_code> InputFile::read(std::span<std::byte> out) {
    // ReadFile counts in a DWORD, so one call asks for at most 1 GiB: a 5 GiB span is filled only
    // by further calls.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(native_, out.data(), want, &got, nullptr)) return std::unexpected(last_error());
    return static_cast<std::size_t>(got);
}

std::expected<void, std::error_code> InputFile::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(native_, to, nullptr, FILE_BEGIN)) return std::unexpected(last_error());
    return {};
}

std::expected<std::uint64_t, std::error_code> InputFile::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(native_, &size)) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace solvani
