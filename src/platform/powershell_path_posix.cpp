/*
 * Fails with no_such_file_or_directory on each call, without looking at the file system.
 */
#include "platform/powershell_path.hpp"

namespace solvani {

std::expected<std::filesystem::path, std::error_code> system_powershell_path() {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace solvani
