#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "engine/engine_commands.hpp"
#include "engine/engine_error.hpp"

namespace solvani {

// What a start needs to know.
struct EngineOptions {
    std::filesystem::path executable;
    std::filesystem::path engine_folder;
    EngineAudio audio = engine_audio_default();
    std::string user_agent = "Solvani/0.6.3";
    std::optional<std::filesystem::path> sounds_folder;
    std::optional<std::filesystem::path> ca_bundle_source;
    std::optional<std::filesystem::path> hold_music_source;
    std::uint32_t auth_timeout = 15000;  // in the control module's unit
    std::uint32_t volume = 100;          // percent
};

// The engine's `config` file for these options and control port.
[[nodiscard]] std::string engine_config_text(const EngineOptions& options, std::uint16_t control_port);

// The engine executable's file name beside the program.
#ifdef _WIN32
inline constexpr std::string_view engine_executable_name = "baresip.exe";
#else
inline constexpr std::string_view engine_executable_name = "baresip";
#endif

// The engine executable: SOLVANI_BARESIP when set, else the file beside the
// running program. A relative path is taken against the current folder,
// since the engine itself runs in its own folder.
[[nodiscard]] std::filesystem::path engine_executable();

// Writes the engine folder, starts the engine, connects and authenticates.
// A failure after the process started leaves no process behind, and the
// failed engine's reader has handed over its ENGINE_STOPPED before this
// returns.
[[nodiscard]] std::expected<std::unique_ptr<Engine>, EngineError> spawn_engine(const EngineOptions& options,
                                                                               EngineEventHandler on_event);

}  // namespace solvani
