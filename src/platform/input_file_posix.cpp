/*
 * Reads regular files through POSIX descriptors. open() checks the descriptor it has already
 * opened, not the path again, so the file it approves is the file it returns. read() and seek()
 * share the descriptor's single position, while size() leaves that alone. Failures carry errno in
 * the generic category, which compares equal to std::errc codes.
 */
#include "platform/input_file.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace solvani {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<InputFile, std::error_code> InputFile::open(const std::filesystem::path& path) {
    // Opened without blocking: a FIFO put in the file's place would otherwise
    // hold the caller in open() until someone writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(last_error());
    // Owned from here on, so each early return below closes the descriptor; its error code is
    // built before that close can change errno.
    InputFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    // A device or a pipe never ends (/dev/zero) or never starts.
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // Takes back only O_NONBLOCK and keeps the other status flags.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
    return file;
}

void InputFile::close() noexcept {
    if (native_ != closed) ::close(std::exchange(native_, closed));
}

std::expected<std::size_t, std::error_code> InputFile::read(std::span<std::byte> out) {
    for (;;) {
        const ssize_t n = ::read(native_, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<void, std::error_code> InputFile::seek(std::uint64_t offset) {
    // off_t is signed: a larger offset would not survive the cast below.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (::lseek(native_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(last_error());
    return {};
}

std::expected<std::uint64_t, std::error_code> InputFile::size() const {
    struct stat st {};
    if (::fstat(native_, &st) != 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace solvani
