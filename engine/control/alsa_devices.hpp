#pragma once

// The engine's device listing from ALSA's own hints: the EngineDevices JSON
// of "lvdevices", and for each device the line
// "alsa/device/play: <description> (<name>)" (or "src") in the engine's log,
// where the back end finds the names to show.

#include <string>

namespace solvani::sip_engine {

[[nodiscard]] std::string alsa_device_listing();

}  // namespace solvani::sip_engine
