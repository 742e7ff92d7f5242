#pragma once

#include <filesystem>
#include <string>

namespace solvani {

// A path as UTF-8 text for display: what is not valid in the platform's own
// encoding of paths becomes U+FFFD.
[[nodiscard]] std::string path_utf8_lossy(const std::filesystem::path& path);

}  // namespace solvani
