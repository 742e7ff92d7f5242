#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/engine.hpp"

namespace solvani {

inline constexpr std::chrono::milliseconds engine_exit_wait{3000};

// Asks the engine to quit (0.5 s), gives its process up to `exit_wait` (3 s)
// to end, then kills it. Never fails; returns after about 3.5 s at most. The
// connection is left to close by itself when the process ends.
void engine_stop(Engine& engine, std::chrono::milliseconds exit_wait = engine_exit_wait);

// The end of the engine's log as the page shows it: at most the last 20,000
// bytes, starting at a character boundary; empty when the log is missing,
// unreadable or not UTF-8.
[[nodiscard]] std::string engine_log_tail(const std::filesystem::path& engine_folder);

}  // namespace solvani
