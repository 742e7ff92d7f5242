#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace solvani {

// The full path of the system's Windows PowerShell (inside the system
// folder). A bare program name would be looked for in the program's own and
// the current folder first, where anyone could have put a file of that name.
// Systems without Windows PowerShell answer no_such_file_or_directory.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> system_powershell_path();

}  // namespace solvani
