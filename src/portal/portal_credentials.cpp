/*
 * Keeps the device token in the credential store and joins it with the server address saved at
 * activation. Storing, reading and deleting all go through token_entry, so they address the same
 * entry. Storing reports its failures, while reading and deleting swallow them.
 */
#include "portal/portal_credentials.hpp"

#include "account/account_store.hpp"
#include "platform/credential_store.hpp"
#include "portal/provisioning_records.hpp"

namespace solvani {

namespace {

std::expected<CredentialEntry, CredentialError> token_entry(CredentialStore& credentials) {
    return CredentialEntry::create(credentials, std::string(credential_service), std::string(device_token_user));
}

}  // namespace

std::expected<void, PortalError> store_device_token(CredentialStore& credentials, std::string_view token) {
    auto entry = token_entry(credentials);
    // Opening the entry and writing to it can fail separately; both come back as Keyring.
    if (!entry) return std::unexpected(PortalError::keyring(entry.error()));
    if (auto stored = entry->set_password(token); !stored) return std::unexpected(PortalError::keyring(stored.error()));
    return {};
}

std::optional<std::string> read_device_token(CredentialStore& credentials) {
    auto entry = token_entry(credentials);
    if (!entry) return std::nullopt;
    auto token = entry->get_password();
    if (!token) return std::nullopt;
    return std::move(*token);
}

void delete_device_token(CredentialStore& credentials) {
    if (auto entry = token_entry(credentials)) (void)entry->delete_credential();
}

std::optional<PortalCredentials> portal_credentials(const std::filesystem::path& data_dir,
                                                    CredentialStore& credentials) {
    // This must stay the path that PortalContext::state_path() builds. Without a readable state
    // the function returns before it touches the credential store.
    auto state = load_prov_state(data_dir / provisioning_file);
    if (!state) return std::nullopt;
    auto token = read_device_token(credentials);
    if (!token) return std::nullopt;
    return PortalCredentials{.server = std::move(state->server), .token = std::move(*token)};
}

}  // namespace solvani
