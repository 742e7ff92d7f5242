#pragma once

// What this PC needs to talk to its portal: the address it was activated
// with and the device token the portal gave it. Shared by provisioning and
// the help desk.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "portal/portal_error.hpp"

namespace solvani {

class CredentialStore;

// The credential-store user holding the device token.
inline constexpr std::string_view device_token_user = "provisioning-device-token";
inline constexpr std::string_view provisioning_file = "provisioning.json";

struct PortalCredentials {
    std::string server;  // as stored in provisioning.json, not normalised again
    std::string token;
};

// The device token, one entry of the credential store under the program's
// own service. Storing replaces any earlier token; a failure is Keyring.
[[nodiscard]] std::expected<void, PortalError> store_device_token(CredentialStore& credentials, std::string_view token);
// None on any failure, a missing entry included.
[[nodiscard]] std::optional<std::string> read_device_token(CredentialStore& credentials);
// Every failure, a missing entry included, is ignored.
void delete_device_token(CredentialStore& credentials);

// Both, or nothing when the PC is not activated (no readable
// provisioning.json) or the token cannot be read. Takes no lock and makes no
// network request.
[[nodiscard]] std::optional<PortalCredentials> portal_credentials(const std::filesystem::path& data_dir,
                                                                  CredentialStore& credentials);

}  // namespace solvani
