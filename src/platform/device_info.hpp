#pragma once

#include <optional>
#include <string>

namespace solvani {

// This PC as the portal and the help desk know it.
struct DeviceInfo {
    std::string name;
    std::string os;
    std::string app_version;
};

// The PC's name, "windows" and the program's version. The service knows the
// program as its Windows product, so every build reports it that way.
[[nodiscard]] DeviceInfo device_info();

// The naming rule over what the system reports (each value present when set
// and valid Unicode): COMPUTERNAME, else HOSTNAME, else the system's own host
// name; the first one present is the name unless it is blank, then "PC".
[[nodiscard]] std::string device_name(const std::optional<std::string>& computername,
                                      const std::optional<std::string>& hostname,
                                      const std::optional<std::string>& system_name);

// The host name the operating system reports, when it is valid Unicode.
[[nodiscard]] std::optional<std::string> system_host_name();

}  // namespace solvani
