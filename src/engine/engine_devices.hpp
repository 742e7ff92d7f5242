#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/json_record.hpp"

namespace solvani {

// One audio driver of the engine with its devices, in the engine's order.
struct DriverDevices {
    std::string driver;
    std::vector<std::string> devices;
};

// The engine's reply to the device listing: capture and playback drivers.
struct EngineDevices {
    std::vector<DriverDevices> src;
    std::vector<DriverDevices> play;
};

template <>
struct RecordTraits<DriverDevices> {
    static constexpr std::string_view name = "DriverDevices";
    static constexpr std::size_t min_elements = 2;
    static constexpr auto fields = std::make_tuple(json_required("driver", &DriverDevices::driver),
                                                   json_required("devices", &DriverDevices::devices));
};

template <>
struct RecordTraits<EngineDevices> {
    static constexpr std::string_view name = "EngineDevices";
    static constexpr std::size_t min_elements = 2;
    static constexpr auto fields =
        std::make_tuple(json_required("src", &EngineDevices::src), json_required("play", &EngineDevices::play));
};

// The data text of the engine's reply; any fault makes the whole document
// unreadable.
[[nodiscard]] JsonResult<EngineDevices> engine_devices_from_json(std::string_view text);

}  // namespace solvani
