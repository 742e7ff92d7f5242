#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>

#include "platform/atomic_file.hpp"

namespace solvani {

// A whole file's bytes, or "" when it cannot be read (tests then fail on
// what they compare).
[[nodiscard]] inline std::string slurp(const std::filesystem::path& p) { return read_file(p).value_or(""); }

// A FIFO where a data file belongs: opening it to read would wait for a writer.
// Windows keeps no FIFO among its files, so there the FIFO cases are left out.
#ifdef _WIN32
inline constexpr bool have_fifos = false;
[[nodiscard]] inline bool make_fifo(const std::filesystem::path&) { return false; }
#else
inline constexpr bool have_fifos = true;
[[nodiscard]] inline bool make_fifo(const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }
#endif

}  // namespace solvani
