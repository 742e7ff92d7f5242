#include "portal/portal_credentials.hpp"

#include "account/account_store.hpp"
#include "platform/credential_store.hpp"
#include "portal/provisioning_records.hpp"

namespace solvani {

std::optional<PortalCredentials> portal_credentials(const std::filesystem::path& data_dir,
                                                    CredentialStore& credentials) {
    auto state = load_prov_state(data_dir / provisioning_file);
    if (!state) return std::nullopt;
    auto entry = CredentialEntry::create(credentials, std::string(credential_service), std::string(device_token_user));
    if (!entry) return std::nullopt;
    auto token = entry->get_password();
    if (!token) return std::nullopt;
    return PortalCredentials{.server = std::move(state->server), .token = std::move(*token)};
}

}  // namespace solvani
