#pragma once

// The device of an lvaec source or player: "[gain:]<driver>/<device>".

#include <optional>
#include <string>
#include <string_view>

namespace solvani::sip_engine {

struct WrappedDevice {
    // "gain:": the volume only, no echo cancellation.
    bool gain_only = false;
    std::string driver;
    std::string device;  // "default" when empty
};

// Nothing when there is no driver before the slash.
[[nodiscard]] std::optional<WrappedDevice> parse_wrapped_device(std::string_view spec);

}  // namespace solvani::sip_engine
