/*
 * Cuts an optional "gain:" and then splits at the first slash, so any later slashes stay in the
 * device name.
 */
#include "aec/device_spec.hpp"

namespace solvani::sip_engine {

std::optional<WrappedDevice> parse_wrapped_device(std::string_view spec) {
    WrappedDevice out;
    constexpr std::string_view gain = "gain:";
    if (spec.starts_with(gain)) {
        out.gain_only = true;
        spec.remove_prefix(gain.size());
    }
    const auto slash = spec.find('/');
    // "gain:" alone leaves nothing and is refused; "alsa" with no slash passes, and its device
    // becomes "default".
    if (slash == 0 || spec.empty()) return std::nullopt;
    out.driver = std::string(spec.substr(0, slash));
    out.device = slash == std::string_view::npos ? std::string() : std::string(spec.substr(slash + 1));
    if (out.device.empty()) out.device = "default";
    return out;
}

}  // namespace solvani::sip_engine
