/*
 * Runs activation, refresh, deactivation and revocation by combining portal requests with the
 * token, the state file and apply_prov_config. Activation and refresh share one pattern: work
 * under provisioning_lock in an inner block, carry the ApplyOutcome out of it, and call
 * after_prov_change once the lock is released. Deactivation and revocation both end in
 * deactivate_locally, which undoes the local side step by step. The state file written here is
 * also what the refresh loop reads to decide when the next attempt is due.
 */
#include "portal/provisioning.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "account/account_store.hpp"
#include "contacts/contact_store.hpp"
#include "platform/device_info.hpp"
#include "portal/portal_credentials.hpp"
#include "portal/prov_apply.hpp"
#include "portal/server_url.hpp"
#include "telephony/account_registration.hpp"
#include "text/unix_time.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

// The token of an activation that is being replaced comes back when the new
// activation cannot be applied: the PC stays activated as it was.
void restore_device_token(CredentialStore& credentials, const std::optional<std::string>& earlier) {
    // With no earlier token, or when it cannot be stored back, the token of the activation that
    // was not applied is deleted.
    if (earlier && store_device_token(credentials, *earlier)) return;
    delete_device_token(credentials);
}

// The portal no longer knows this PC. Runs with provisioning_lock held.
void revoke(PortalContext& ctx) {
    // Uses deactivate_locally without taking the lock, as the caller already holds it; the true
    // tells the page that this is a revocation.
    deactivate_locally(ctx);
    ctx.host.emit_contacts_updated();
    ctx.host.emit_provisioning_changed(true);
}

}  // namespace

std::expected<std::string, std::string> activate_device(PortalContext& ctx, std::string_view server,
                                                        std::string_view code) {
    CredentialStore& credentials = ctx.telephony.credentials;
    ApplyOutcome outcome;
    std::string tenant;
    {
        // The lock lives until the end of this block, which is why outcome and tenant are declared
        // outside it.
        auto serial = ctx.provisioning_lock.lock();
        if (is_blank(server)) return std::unexpected(std::string(portal_address_missing_text));
        auto address = normalize_server_url(server);
        if (!address) return std::unexpected(address.error().text());
        auto activation = activate_request(ctx.link, *address, code, device_info());
        if (!activation) return std::unexpected(activation.error().text());

        // Read before the next step overwrites it: this copy is what restore_device_token puts
        // back if the apply fails.
        const std::optional<std::string> earlier_token = read_device_token(credentials);
        if (auto stored = store_device_token(credentials, activation->device_token); !stored) {
            return std::unexpected(stored.error().text());
        }
        auto applied = apply_prov_config(ctx, activation->config);
        if (!applied) {
            restore_device_token(credentials, earlier_token);
            return std::unexpected(std::move(applied.error()));
        }
        const std::uint64_t now = ctx.telephony.clock();
        // There is no etag yet, so the first refresh has none to send. With last_check set to now,
        // the regular interval counts from the activation.
        const ProvState state{
            .server = *address,
            .tenant = activation->config.tenant.name,
            .etag = std::nullopt,
            .activated_at = now,
            .last_check = now,
            .last_error = std::nullopt,
            .refresh_secs = prov_refresh_to_store(activation->config.refresh_secs),
        };
        if (auto saved = save_prov_state(ctx.state_path(), state); !saved) {
            return std::unexpected(PortalError::io(saved.error()).text());
        }
        outcome = std::move(*applied);
        tenant = state.tenant;
    }
    after_prov_change(ctx, outcome);
    return tenant;
}

std::expected<void, std::string> provisioning_refresh_body(PortalContext& ctx) {
    std::optional<ApplyOutcome> outcome;
    std::expected<void, std::string> result;
    {
        auto serial = ctx.provisioning_lock.lock();
        auto state = load_prov_state(ctx.state_path());
        if (!state) return {};
        const auto token = read_device_token(ctx.telephony.credentials);
        if (!token) return std::unexpected(std::string(device_token_missing_text));

        // fetch_config applies the address rule to the stored address first;
        // an address that fails it is this attempt's failure, and nothing is sent.
        auto fetched = fetch_config(ctx.link, state->server, *token, state->etag);
        // Set before the outcome is looked at, so failed attempts also move the time from which
        // the next one is counted.
        state->last_check = ctx.telephony.clock();
        // Returns before the save at the end of the block, which would write provisioning.json
        // again after deactivate_locally removed it.
        if (!fetched && fetched.error().kind == PortalError::Kind::Revoked) {
            revoke(ctx);
            return std::unexpected(fetched.error().text());
        }
        if (!fetched) {
            result = std::unexpected(fetched.error().text());
        } else if (std::holds_alternative<ConfigNotModified>(*fetched)) {
            // The stored etag and configuration still hold; outcome stays empty, so the engine and
            // the page are not touched.
            state->last_error.reset();
        } else {
            auto& changed = std::get<ConfigChanged>(*fetched);
            // The new etag is kept only after a successful apply. Stored after a failed one, it
            // could make the portal answer "not modified" next time, and the configuration would
            // not be tried again.
            if (auto applied = apply_prov_config(ctx, changed.config)) {
                state->etag = std::move(changed.etag);
                state->tenant = changed.config.tenant.name;
                state->refresh_secs = prov_refresh_to_store(changed.config.refresh_secs);
                state->last_error.reset();
                outcome = std::move(*applied);
            } else {
                result = std::unexpected(std::move(applied.error()));
            }
        }
        // A recorded error also makes prov_refresh_due use the retry interval until an attempt
        // succeeds.
        if (!result) state->last_error = result.error();
        // A state that cannot be written leaves the attempt unrecorded; the
        // refresh's own outcome stands.
        (void)save_prov_state(ctx.state_path(), *state);
    }
    if (outcome) after_prov_change(ctx, *outcome);
    return result;
}

void deactivate_device(PortalContext& ctx) {
    auto serial = ctx.provisioning_lock.lock();
    const auto state = load_prov_state(ctx.state_path());
    // State and token are read before deactivate_locally removes them; without both the portal is
    // not told, but the local removal still runs.
    const auto token = read_device_token(ctx.telephony.credentials);
    if (state && token) deactivate_request(ctx.link, state->server, *token);
    deactivate_locally(ctx);
    ctx.host.emit_contacts_updated();
}

void deactivate_locally(PortalContext& ctx) {
    TelephonyContext& t = ctx.telephony;
    delete_device_token(t.credentials);
    // The error_code overload reports a failed removal here instead of throwing, so the steps
    // below still run.
    std::error_code ignored;
    std::filesystem::remove(ctx.state_path(), ignored);

    // Set once the list was loaded: a list that cannot be saved still lets
    // the managed entry's password, registration and contacts go.
    std::optional<std::optional<AccountConfig>> managed;
    (void)update_accounts(t.accounts, [&](Accounts& accounts) -> std::expected<void, ConfigError> {
        auto found = std::ranges::find(accounts.list, provisioned_account_id, &AccountEntry::id);
        // Engages the outer optional with an empty inner one: the list was loaded, but no managed
        // entry has been found yet.
        managed.emplace();
        // Copied before the erase, because the password and registration are removed by this
        // account after the entry is gone.
        if (found != accounts.list.end()) *managed = found->config;
        std::erase_if(accounts.list, [](const AccountEntry& e) { return e.id == provisioned_account_id; });
        // A default that named the managed entry passes to the first remaining entry, or to none
        // when the list is empty.
        if (accounts.default_id == provisioned_account_id) {
            accounts.default_id =
                accounts.list.empty() ? std::nullopt : std::optional<std::string>(accounts.list.front().id);
        }
        return {};
    });
    if (!managed) return;  // the list could not be read: the managed entry and its contacts stay
    // Without a managed entry there is no password or registration to remove, but the pbx contacts
    // are still cleared.
    if (*managed) {
        (void)delete_password(t.credentials, **managed);
        (void)engine_sync_account(t, **managed, std::nullopt);
    }
    (void)t.contacts.with([](ContactStore& store) { return replace_contacts_of_source(store, contact_source_pbx, {}); });
}

ProvStatus provisioning_status(const PortalContext& ctx) { return prov_status_of(load_prov_state(ctx.state_path())); }

}  // namespace solvani
