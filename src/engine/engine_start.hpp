#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/engine.hpp"
#include "engine/engine_commands.hpp"
#include "engine/engine_error.hpp"
#include "platform/app_version.hpp"
#include "platform/owned_threads.hpp"

namespace solvani {

// The status text of an engine too old for this program (its version
// answer below 2); what needs the newer engine quotes it.
inline constexpr std::string_view engine_outdated_text =
    "il motore telefonico installato è di una versione precedente di Solvani (l'aggiornamento non ha potuto "
    "sostituirlo). Chiudi Solvani con «Esci» dall'icona vicino all'orologio e installa di nuovo l'ultima versione";

// What a start needs to know.
struct EngineOptions {
    std::filesystem::path executable;
    std::filesystem::path engine_folder;
    EngineAudio audio = engine_audio_default();
    std::string user_agent = "Solvani/" + std::string(app_version);
    std::optional<std::filesystem::path> sounds_folder;
    std::optional<std::filesystem::path> ca_bundle_source;
    std::optional<std::filesystem::path> hold_music_source;
    std::uint32_t auth_timeout = 15000;  // in the control module's unit
    std::uint32_t volume = 100;          // percent
    // How long the engine may take to open its control port, and to answer
    // "auth", "ausrc" and "auplay"; tests make them short.
    std::chrono::milliseconds connect_deadline{20000};
    std::chrono::milliseconds start_reply_timeout = engine_start_timeout;
};

// The engine's `config` file for these options and control port; the
// `sip_cafile` line only when the CA bundle was copied into the engine folder.
[[nodiscard]] std::string engine_config_text(const EngineOptions& options, std::uint16_t control_port,
                                             bool with_ca_bundle);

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
// The reader runs on a thread of `threads`. A failure after the process
// started leaves no process behind, and the failed engine's reader has handed
// over its ENGINE_STOPPED before this returns. Once `stop` is requested (the
// program exits) the start ends within a fraction of a second wherever it is,
// failing with Stopped.
[[nodiscard]] std::expected<std::unique_ptr<Engine>, EngineError> spawn_engine(const EngineOptions& options,
                                                                               EngineEventHandler on_event,
                                                                               OwnedThreads& threads,
                                                                               std::stop_token stop = {});

}  // namespace solvani
