#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/engine_devices.hpp"
#include "settings/audio_settings.hpp"

namespace solvani {

inline constexpr std::string_view invalid_audio_device_text = "Dispositivo audio non valido";

// One side of the engine's listing (capture or playback) as the page shows
// it: the system default first, then every WASAPI device in the engine's
// order (repeats kept), named from the engine's log or else by its id.
[[nodiscard]] std::vector<AudioDevice> audio_device_list(
    const std::vector<DriverDevices>& side, const std::unordered_map<std::string, std::string>& names);

// A device id the page may choose: 1 to 120 bytes, no C0 or C1 control
// character and no DEL, since it goes into the engine's command lines.
[[nodiscard]] bool is_valid_audio_device_id(std::string_view id);

}  // namespace solvani
