#pragma once

#include <filesystem>

namespace solvani {

// A file shipped with the program as the engine and the file functions can
// use it: a Windows extended-length path (\\?\C:\... or \\?\UNC\server\...)
// in its ordinary form; any other path unchanged.
[[nodiscard]] std::filesystem::path simplify_resource_path(const std::filesystem::path& path);

}  // namespace solvani
