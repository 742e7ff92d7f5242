/*
 * Picks the data folder from the environment, XDG_DATA_HOME before HOME, and only builds the path.
 */
#include "platform/user_folders.hpp"

#include "platform/process.hpp"

namespace solvani {

std::expected<std::filesystem::path, std::error_code> user_data_folder(std::string_view app_id) {
    const std::filesystem::path id(std::u8string(app_id.begin(), app_id.end()));
    // A relative XDG_DATA_HOME is invalid and must be ignored.
    if (auto xdg = environment_path("XDG_DATA_HOME"); xdg && xdg->is_absolute()) return *xdg / id;
    // For the identifier "app" and HOME=/home/u this gives /home/u/.local/share/app. A relative
    // HOME is passed over too.
    if (auto home = environment_path("HOME"); home && home->is_absolute()) return *home / ".local" / "share" / id;
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace solvani
