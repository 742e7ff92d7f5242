/*
 * Narrows the engine's per-driver listing to entries the page can offer, giving each a readable
 * name where the log supplied one.
 */
#include "telephony/audio_devices.hpp"

#include "platform/engine_platform.hpp"

namespace solvani {

std::vector<AudioDevice> audio_device_list(const std::vector<DriverDevices>& side,
                                           const std::unordered_map<std::string, std::string>& names) {
    const std::string_view driver_name = engine_audio_driver();
    // The list is never empty: without an entry for this driver it holds just the system default.
    std::vector<AudioDevice> list{system_default_device()};
    for (const auto& driver : side) {
        if (driver.driver != driver_name) continue;
        for (const auto& id : driver.devices) {
            if (id == "default") continue;  // already first, as the system's own choice
            const auto named = names.find(id);
            list.push_back({id, named != names.end() ? named->second : id});
        }
    }
    return list;
}

}  // namespace solvani
