#pragma once

#include <filesystem>
#include <string>

#include "platform/atomic_file.hpp"

namespace solvani {

// A whole file's bytes, or "" when it cannot be read (tests then fail on
// what they compare).
[[nodiscard]] inline std::string slurp(const std::filesystem::path& p) { return read_file(p).value_or(""); }

}  // namespace solvani
