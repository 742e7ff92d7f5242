#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/engine_devices.hpp"
#include "settings/audio_settings.hpp"

namespace solvani {

// set_audio's answer to a device id that is_audio_device_id refuses.
inline constexpr std::string_view invalid_audio_device_text = "Dispositivo audio non valido";

// One side of the engine's listing (capture or playback) as the page shows
// it: the system default first, then every device of this platform's audio
// driver (engine_audio_driver) in the engine's order (repeats kept), named
// from the engine's log or else by its id. Other drivers' devices could not
// be chosen: the device specifications name this driver.
[[nodiscard]] std::vector<AudioDevice> audio_device_list(
    const std::vector<DriverDevices>& side, const std::unordered_map<std::string, std::string>& names);

}  // namespace solvani
