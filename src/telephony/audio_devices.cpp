#include "telephony/audio_devices.hpp"

#include "text/utf8.hpp"

namespace solvani {

std::vector<AudioDevice> audio_device_list(const std::vector<DriverDevices>& side,
                                           const std::unordered_map<std::string, std::string>& names) {
    std::vector<AudioDevice> list{system_default_device()};
    for (const auto& driver : side) {
        if (driver.driver != "wasapi") continue;
        for (const auto& id : driver.devices) {
            if (id == "default") continue;  // already first, as the system's own choice
            const auto named = names.find(id);
            list.push_back({id, named != names.end() ? named->second : id});
        }
    }
    return list;
}

bool is_valid_audio_device_id(std::string_view id) {
    if (id.empty() || id.size() > 120) return false;
    for (std::size_t pos = 0; pos < id.size();) {
        const char32_t c = utf8_next(id, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

}  // namespace solvani
