#pragma once

// Where the program keeps its per-user data: a folder named after the
// application identifier in the user's application data (on Linux the XDG
// data home, on Windows the roaming application data).

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace solvani {

// The folder, not created; an error when the system names no such place.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> user_data_folder(std::string_view app_id);

}  // namespace solvani
