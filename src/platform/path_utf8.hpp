#pragma once

#include <filesystem>
#include <string>

namespace solvani {

// A path as UTF-8 text, whatever the platform's own encoding of paths.
[[nodiscard]] inline std::string path_utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace solvani
