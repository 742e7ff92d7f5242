#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace solvani {

// The reply of a command that saves through a dialog: the chosen path as a
// JSON string (parts that are not valid Unicode as U+FFFD), or null when the
// dialog was cancelled.
[[nodiscard]] std::string path_reply_to_json(const std::optional<std::filesystem::path>& path);

}  // namespace solvani
