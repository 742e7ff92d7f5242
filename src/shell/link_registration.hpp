#pragma once

// Makes the desktop start this program for tel:, callto: and sip: links, for
// the current user only. An installation step (`solvani --register-links`):
// the program never registers itself while it runs.

#include <expected>
#include <filesystem>
#include <string>

namespace solvani {

[[nodiscard]] std::expected<void, std::string> register_dial_links(const std::filesystem::path& program);

}  // namespace solvani
