#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace solvani {

// Replaces `path` with `bytes` so that a crash or a full disk leaves either
// the old or the new content, never a truncated file: the bytes go to
// `temp` (default: path + ".tmp"), are flushed, and the temporary file then
// replaces the target; on POSIX the folder is flushed as well.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomic(
    const std::filesystem::path& path, std::string_view bytes, const std::filesystem::path& temp = {});

// Reads a whole regular file. A missing file is the error
// std::errc::no_such_file_or_directory; a folder is is_a_directory; anything
// else in its place (a FIFO, a device) is invalid_argument, found without
// waiting for it.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);
// The same, stopping after `limit` bytes: a file that grows while it is read
// never costs more memory than that.
[[nodiscard]] std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path,
                                                                           std::size_t limit);

}  // namespace solvani
