/*
 * Replaces files through a temporary one and reads regular files whole or up to a limit. Writing
 * runs in a fixed order: data flushed, folder flushed, rename, folder flushed again. Failures come
 * back as the system's error code.
 */
#include "platform/atomic_file.hpp"
#include "platform/unique_fd_posix.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace solvani {

namespace {

// Must be called right after the failing call, before another one can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code sync_folder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which means the current folder.
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return last_error();
    if (::fsync(dir.get()) != 0) return last_error();
    return {};
}

}  // namespace

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                       const std::filesystem::path& temp_in) {
    const std::filesystem::path temp = temp_in.empty() ? std::filesystem::path(path.string() + ".tmp") : temp_in;
    {
        // O_TRUNC clears what an interrupted run may have left; the mode applies only when the
        // file is created.
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0) return std::unexpected(last_error());
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                // A signal arrived before anything was written, so the same bytes are tried again.
                // A partial write just advances done.
                if (errno == EINTR) continue;
                // Saved first, since unlink may overwrite errno.
                auto ec = last_error();
                ::unlink(temp.c_str());
                return std::unexpected(ec);
            }
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd.get()) != 0) {
            auto ec = last_error();
            ::unlink(temp.c_str());
            return std::unexpected(ec);
        }
        // Closed by hand to see the result, as some file systems report a write error only here.
        if (::close(fd.release()) != 0) {
            auto ec = last_error();
            ::unlink(temp.c_str());
            return std::unexpected(ec);
        }
    }
    const auto folder = path.parent_path();
    // The temporary file's entry must be on disk before it replaces the old one.
    if (auto ec = sync_folder(folder)) return std::unexpected(ec);
    // Swaps the name in one step, but only within one file system, so temp must lie on the same
    // one as path.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto ec = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    }
    // Makes the rename itself durable. An error here comes after the swap: path already names the
    // new content.
    if (auto ec = sync_folder(folder)) return std::unexpected(ec);
    return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    return read_file_prefix(path, std::string().max_size());
}

std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
    // Opened without blocking: a FIFO put in a file's place would otherwise
    // hold the caller in open() until someone writes to it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(last_error());
    struct stat st {};
    // Asks the open descriptor rather than the path, so the file checked is the very file read.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::string out;
    char buf[65536];
    while (out.size() < limit) {
        // Never asks for more than is left: with a limit of 100000 the first read takes at most
        // 65536 bytes and, if filled, the next at most 34464.
        const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace solvani
