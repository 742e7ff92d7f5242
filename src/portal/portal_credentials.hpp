#pragma once

// What this PC needs to talk to its portal: the address it was activated
// with and the device token the portal gave it. Shared by provisioning and
// the help desk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace solvani {

class CredentialStore;

// The credential-store user holding the device token.
inline constexpr std::string_view device_token_user = "provisioning-device-token";
inline constexpr std::string_view provisioning_file = "provisioning.json";

struct PortalCredentials {
    std::string server;  // as stored in provisioning.json, not normalised again
    std::string token;
};

// Both, or nothing when the PC is not activated (no readable
// provisioning.json) or the token cannot be read. Takes no lock and makes no
// network request.
[[nodiscard]] std::optional<PortalCredentials> portal_credentials(const std::filesystem::path& data_dir,
                                                                  CredentialStore& credentials);

}  // namespace solvani
