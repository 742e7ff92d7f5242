#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/atomic_file.hpp"

namespace solvani {

// A file of the data folder that is read once at start-up and rewritten whole.
struct DataFile {
    std::filesystem::path path;
    // The file was there at start-up but could not be used. Before the first
    // write replaces it, it is moved to "<name>.unreadable", so that one bad
    // record never costs the user the rest of the file.
    bool keep_unreadable = false;
};

// "<name>.unreadable" beside the file.
[[nodiscard]] std::filesystem::path unreadable_path(const std::filesystem::path& path);

// Reads and parses the file at start-up; any failure gives `fallback`. A file
// that exists but cannot be read or parsed is marked to be kept. `parse`
// takes the bytes and returns a std::expected of T.
template <class T, class Parse>
[[nodiscard]] T load_data_file(DataFile& file, T fallback, Parse&& parse) {
    auto bytes = read_file(file.path);
    if (!bytes) {
        if (bytes.error() != std::errc::no_such_file_or_directory) file.keep_unreadable = true;
        return fallback;
    }
    auto value = parse(std::string_view(*bytes));
    if (!value) {
        file.keep_unreadable = true;
        return fallback;
    }
    return std::move(*value);
}

// Creates the file's folder, moves an unreadable start-up file aside
// (replacing an older copy), then replaces the file through a flushed
// temporary file. When the copy cannot be made nothing is written.
[[nodiscard]] std::expected<void, std::error_code> write_data_file(DataFile& file, std::string_view bytes);

}  // namespace solvani
