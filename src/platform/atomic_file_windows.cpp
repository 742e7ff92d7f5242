/*
 * Replaces a file whole by filling a temporary file, flushing it to disk and moving it over the
 * target, and reads files back up to a byte limit. The target is not touched until the move, so a
 * failure before that point leaves its old content in place. The temporary file has to be closed
 * before the move. Failures come back as error codes, with those of opening and moving translated
 * by file_open_error.
 */
#include "platform/atomic_file.hpp"

#include <windows.h>

#include "platform/file_error_windows.hpp"

#include <algorithm>
#include <string>

namespace solvani {

namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

// Closes the handle on every way out of a scope. It can't be copied, since two owners would close
// one handle twice.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

}  // namespace

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                       const std::filesystem::path& temp_in) {
    // The suffix goes after the whole name, so "a.json" is written through "a.json.tmp" in the
    // same folder. A caller's own temporary path must be on the target's volume, because the move
    // below does not allow copying between volumes.
    const std::filesystem::path temp = temp_in.empty() ? std::filesystem::path(path.wstring() + L".tmp") : temp_in;
    {
        // CREATE_ALWAYS empties a leftover of an earlier run. The share mode of 0 keeps others out
        // while the file is half written, and it would also block the move, so the enclosing block
        // ends before that.
        Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.h == INVALID_HANDLE_VALUE) return std::unexpected(file_open_error(::GetLastError(), temp));
        std::size_t done = 0;
        while (done < bytes.size()) {
            // WriteFile counts in a DWORD, so large data goes in pieces of at most 1 GiB: 2.5 GiB
            // takes pieces of 1, 1 and 0.5. Empty data skips the loop and gives an empty file.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(file.h, bytes.data() + done, chunk, &written, nullptr)) {
                auto ec = last_error();
                ::DeleteFileW(temp.c_str());
                return std::unexpected(ec);
            }
            done += written;
        }
        // Flushed before the move, so that the final name does not come to stand for data that has
        // not reached the disk.
        if (!::FlushFileBuffers(file.h)) {
            auto ec = last_error();
            ::DeleteFileW(temp.c_str());
            return std::unexpected(ec);
        }
    }
    if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // A folder in the file's place reads as it does on Linux, not as "access denied".
        auto ec = file_open_error(::GetLastError(), path);
        ::DeleteFileW(temp.c_str());
        return std::unexpected(ec);
    }
    return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    return read_file_prefix(path, std::string().max_size());
}

std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    // Callers tell absence (and a folder) from every other failure by portable codes.
    if (file.h == INVALID_HANDLE_VALUE) return std::unexpected(file_open_error(::GetLastError(), path));
    // Only a file on disk: a pipe or a device in its place is not waited for.
    if (::GetFileType(file.h) != FILE_TYPE_DISK) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::string out;
    char buf[65536];
    while (out.size() < limit) {
        DWORD got = 0;
        // Never asks for more than the limit leaves: with a limit of 100000 full reads ask for
        // 65536 and then 34464 bytes. A limit of 0 opens the file but returns an empty string.
        const auto want = static_cast<DWORD>(std::min(sizeof buf, limit - out.size()));
        if (!::ReadFile(file.h, buf, want, &got, nullptr)) return std::unexpected(last_error());
        // A successful read of no bytes is the end of the file.
        if (got == 0) break;
        out.append(buf, got);
    }
    return out;
}

}  // namespace solvani
