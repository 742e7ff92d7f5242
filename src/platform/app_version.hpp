#pragma once

#include <string_view>

namespace solvani {

// The program's version, defined once in the top-level CMakeLists.txt.
inline constexpr std::string_view app_version = SOLVANI_VERSION;

}  // namespace solvani
