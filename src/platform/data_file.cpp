/*
 * Rewrites a data file whole, after creating its folder and moving a file marked as unreadable out
 * of the way.
 */
#include "platform/data_file.hpp"

namespace solvani {

std::filesystem::path unreadable_path(const std::filesystem::path& path) {
    std::filesystem::path out = path;
    out += ".unreadable";
    return out;
}

std::expected<void, std::error_code> write_data_file(DataFile& file, std::string_view bytes) {
    std::error_code ec;
    const auto folder = file.path.parent_path();
    // A bare file name has no parent folder to create.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(ec);
    }
    if (file.keep_unreadable) {
        std::filesystem::rename(file.path, unreadable_path(file.path), ec);
        // Gone since start-up: there is nothing left to keep.
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec);
        // Cleared only after the move, so that later writes don't push good data over the kept
        // copy.
        file.keep_unreadable = false;
    }
    return write_file_atomic(file.path, bytes);
}

}  // namespace solvani
