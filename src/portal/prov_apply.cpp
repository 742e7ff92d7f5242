/*
 * Writes a portal configuration into the accounts list, the credential store and the contacts, and
 * lets the engine and the page follow in a separate call. apply_prov_config edits the list and
 * stores the password inside one update_accounts callback, then replaces the pbx contacts once
 * that update has succeeded. The ApplyOutcome it returns carries what the engine still has to
 * learn; after_prov_change turns it into registration requests, refreshed watches and events.
 */
#include "portal/prov_apply.hpp"

#include <algorithm>
#include <utility>

#include "account/account_store.hpp"
#include "contacts/contact_store.hpp"
#include "telephony/account_registration.hpp"
#include "telephony/ext_watches.hpp"
#include "text/ascii_case.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

using Refusal = std::unexpected<ConfigError>;

// Searches by the fixed id, not by the managed flag, and gives end() when there is no such entry.
// Erasing from or inserting into the list can invalidate the iterator, so it is looked up again
// after such a step.
std::vector<AccountEntry>::iterator managed_entry(Accounts& accounts) {
    return std::ranges::find(accounts.list, provisioned_account_id, &AccountEntry::id);
}

// The managed password follows the portal's: its own when it sends one (not
// rewritten when nothing about it changed), else the one stored under the
// previous address when the address moved. Whether anything was written.
std::expected<bool, ConfigError> place_managed_password(CredentialStore& credentials, const ProvAccount& portal,
                                                        const std::optional<std::string>& previous_password,
                                                        bool address_changed) {
    if (portal.password) {
        // The false also feeds ApplyOutcome::changed, so a refresh that repeats the known password
        // does not by itself cause a new registration.
        if (previous_password && !address_changed && *previous_password == *portal.password) return false;
        if (auto stored = store_password(credentials, portal.config, *portal.password); !stored) {
            return std::unexpected(stored.error());
        }
        return true;
    }
    if (previous_password && address_changed) {
        if (auto stored = store_password(credentials, portal.config, *previous_password); !stored) {
            return std::unexpected(stored.error());
        }
        return true;
    }
    // Reached when the portal sends no password and either the address stayed or no earlier
    // password could be read.
    return false;
}

}  // namespace

std::vector<Contact> pbx_contacts(const std::vector<Extension>& extensions) {
    std::vector<Contact> out;
    out.reserve(extensions.size());
    for (const auto& ext : extensions) {
        // The trimmed number serves both the phone and the fallback name: " 201 " with a blank
        // name gives "Interno 201" with phone "201".
        const std::string number(trim_white_space(ext.number));
        Contact c;
        c.name = std::string(trim_white_space(ext.name));
        if (c.name.empty()) c.name = "Interno " + number;
        c.company = std::string(trim_white_space(ext.department));
        c.phones = {Phone{std::string(extension_phone_label), number}};
        c.source = std::string(contact_source_pbx);
        out.push_back(std::move(c));
    }
    return out;
}

std::expected<ApplyOutcome, std::string> apply_prov_config(PortalContext& ctx, const ProvConfig& config) {
    TelephonyContext& t = ctx.telephony;
    const AccountConfig& incoming = config.account.config;
    const std::string new_aor = account_aor(incoming);

    auto applied = update_accounts(t.accounts, [&](Accounts& accounts) -> std::expected<ApplyOutcome, ConfigError> {
        ApplyOutcome out;
        std::optional<std::string> previous_password;
        bool address_changed = false;
        if (auto managed = managed_entry(accounts); managed != accounts.list.end()) {
            out.previous = managed->config;
            if (auto stored = read_password(t.credentials, managed->config)) previous_password = std::move(*stored);
            // Compared exactly, unlike the duplicate test below: addresses that differ only in
            // letter case count as changed, and a known password is stored again.
            address_changed = account_aor(managed->config) != new_aor;
        }

        // The managed flag is tested because on an ordinary refresh the managed entry has this
        // very address and would otherwise be removed as its own duplicate.
        const auto duplicates = [&](const AccountEntry& e) {
            return !e.managed && equal_ignoring_ascii_case(account_aor(e.config), new_aor);
        };
        for (const auto& e : accounts.list) {
            if (duplicates(e)) out.removed.push_back(e.config);
        }
        std::erase_if(accounts.list, duplicates);

        if (auto managed = managed_entry(accounts); managed != accounts.list.end()) {
            managed->config = incoming;
            // The chosen default is kept while it still names an entry; if it named one just
            // erased, or none was set, the managed entry takes its place.
            const bool default_names_entry =
                accounts.default_id &&
                std::ranges::find(accounts.list, *accounts.default_id, &AccountEntry::id) != accounts.list.end();
            if (!default_names_entry) accounts.default_id = std::string(provisioned_account_id);
        } else {
            accounts.list.insert(accounts.list.begin(), AccountEntry{.id = std::string(provisioned_account_id),
                                                                     .label = {},
                                                                     .enabled = true,
                                                                     .managed = true,
                                                                     .config = incoming});
            accounts.default_id = std::string(provisioned_account_id);
        }
        // Checked before the password step, so a list that fails validation leaves the credential
        // store as it was.
        if (auto valid = validate_accounts(accounts); !valid) return Refusal(valid.error());

        auto written = place_managed_password(t.credentials, config.account, previous_password, address_changed);
        if (!written) return Refusal(written.error());
        // An entry that gave way counts as a change even with the same account and password,
        // because the engine is told to drop that shared address first.
        out.changed = !out.previous || *written || !account_config_eq(incoming, *out.previous) || !out.removed.empty();
        return out;
    });
    if (!applied) return std::unexpected(applied.error());
    if (applied->previous) drop_moved_password(t.credentials, *applied->previous, incoming);

    auto replaced = t.contacts.with([&](ContactStore& store) {
        return replace_contacts_of_source(store, contact_source_pbx, pbx_contacts(config.extensions));
    });
    if (!replaced) return std::unexpected(replaced.error().text());
    return std::move(*applied);
}

void after_prov_change(PortalContext& ctx, const ApplyOutcome& outcome) {
    TelephonyContext& t = ctx.telephony;
    // The entries that gave way had the managed account's address, which is
    // registered again below.
    for (const auto& removed : outcome.removed) (void)engine_sync_account(t, removed, std::nullopt);
    if (outcome.changed) {
        std::optional<AccountEntry> managed;
        if (auto accounts = load_accounts(t.accounts)) {
            if (auto found = managed_entry(*accounts); found != accounts->list.end()) managed = std::move(*found);
        }
        (void)engine_sync_account(t, outcome.previous, managed);
    }
    // Done even when changed is false, since that flag speaks of the account alone and the
    // extensions may differ without it.
    refresh_ext_watches(t);
    ctx.host.emit_contacts_updated();
    ctx.host.emit_provisioning_changed(false);
}

}  // namespace solvani
