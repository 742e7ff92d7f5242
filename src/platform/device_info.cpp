/*
 * Gathers the PC's name, the reported system and the program version, asking the environment
 * before the operating system.
 */
#include "platform/device_info.hpp"

#include "platform/path_utf8.hpp"
#include "platform/process.hpp"
#include "text/white_space.hpp"

namespace solvani {
namespace {

std::optional<std::string> environment_text(const char* name) {
    auto value = environment_path(name);
    if (!value) return std::nullopt;
    // A value that isn't valid Unicode counts as not set.
    return path_utf8(*value);
}

}  // namespace

std::string device_name(const std::optional<std::string>& computername, const std::optional<std::string>& hostname,
                        const std::optional<std::string>& system_name) {
    // Presence decides, not content: a blank COMPUTERNAME gives "PC" even when HOSTNAME is "desk".
    const std::optional<std::string>& found = computername ? computername : hostname ? hostname : system_name;
    if (!found || is_blank(*found)) return "PC";
    return *found;
}

DeviceInfo device_info() {
    auto computername = environment_text("COMPUTERNAME");
    // Each later source is asked only when the earlier ones gave nothing.
    auto hostname = computername ? std::nullopt : environment_text("HOSTNAME");
    auto system_name = computername || hostname ? std::nullopt : system_host_name();
    return DeviceInfo{
        .name = device_name(computername, hostname, system_name),
        .os = "windows",
        .app_version = SOLVANI_VERSION,
    };
}

}  // namespace solvani
