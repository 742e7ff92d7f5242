#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace solvani {

// A path as UTF-8 text, whatever the platform's own encoding of paths.
[[nodiscard]] inline std::string path_utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// A path from UTF-8 text. A plain std::string would be read in the ANSI
// code page on Windows.
[[nodiscard]] inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace solvani
