#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/engine.hpp"
#include "engine/engine_devices.hpp"
#include "engine/engine_error.hpp"
#include "platform/engine_platform.hpp"
#include "platform/locked.hpp"
#include "settings/audio_settings.hpp"

namespace solvani {

// How long each request may wait for its reply.
inline constexpr std::chrono::milliseconds engine_start_timeout{3000};    // auth, and ausrc/auplay at start
inline constexpr std::chrono::milliseconds engine_quit_timeout{500};      // quit
inline constexpr std::chrono::milliseconds engine_command_timeout{5000};  // everything else

// The audio part of the engine's set-up.
struct EngineAudio {
    std::string driver = std::string(engine_audio_driver());
    std::string input = "default";
    std::string output = "default";
    bool echo_cancel = true;

    friend bool operator==(const EngineAudio&, const EngineAudio&) = default;
};

[[nodiscard]] EngineAudio engine_audio_default();
// engine_audio_default with the stored devices and echo cancellation (read
// under the settings' lock); a stored device that is no device id
// (is_audio_device_id) stays "default".
[[nodiscard]] EngineAudio engine_audio_config(const Locked<AudioSettings>& audio);
// The engine's notation for the playback and the capture device behind the
// echo canceller (or its plain gain stage when cancellation is off).
[[nodiscard]] std::string player_device_spec(const EngineAudio& audio);
[[nodiscard]] std::string source_device_spec(const EngineAudio& audio);

[[nodiscard]] std::expected<Response, EngineError> engine_set_hold(Engine& engine, std::string_view call_id, bool on,
                                                                   std::chrono::milliseconds timeout);
// The volume now in force, as the engine reports it.
[[nodiscard]] std::expected<std::uint32_t, EngineError> engine_set_volume(Engine& engine, std::uint32_t percent,
                                                                          std::chrono::milliseconds timeout);
[[nodiscard]] std::expected<Response, EngineError> engine_add_account(Engine& engine, std::string_view line,
                                                                      std::optional<std::string_view> password,
                                                                      std::chrono::milliseconds timeout);
// 0 when the engine refuses or answers something that is not a number.
[[nodiscard]] std::expected<std::uint32_t, EngineError> engine_version(Engine& engine,
                                                                       std::chrono::milliseconds timeout);
// An empty list sends nothing.
[[nodiscard]] std::expected<Response, EngineError> engine_watch(Engine& engine, std::span<const std::string> uris,
                                                                std::chrono::milliseconds timeout);
// The engine's device listing; a refusal or a listing that does not read is
// BadResponse.
[[nodiscard]] std::expected<EngineDevices, EngineError> engine_devices(Engine& engine,
                                                                       std::chrono::milliseconds timeout);
// Switches to the chosen devices right after authentication, each request
// within `timeout`; the engine refusing one is not an error.
[[nodiscard]] std::expected<void, EngineError> engine_select_audio(
    Engine& engine, const EngineAudio& audio, std::chrono::milliseconds timeout = engine_start_timeout);
[[nodiscard]] bool engine_is_running(Engine& engine);

// Device identifier → display name, from the audio driver's lines in
// engine.log; empty when the log is missing or not UTF-8.
[[nodiscard]] std::unordered_map<std::string, std::string> engine_log_devices(const Engine& engine);
[[nodiscard]] std::unordered_map<std::string, std::string> engine_log_devices_in(
    const std::filesystem::path& engine_folder);

// An engine answer without white space (Unicode) at either end.
[[nodiscard]] std::string_view trim_engine_data(std::string_view text);

}  // namespace solvani
