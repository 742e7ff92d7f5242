/*
 * Changes the stored accounts inside update_accounts callbacks, which hand back what the later
 * steps need: the entry and, for an edit, its former configuration. Once the list is saved, saving
 * and deleting tidy the credential store and then pass the old and new state to
 * engine_sync_account. Choosing the default stops at the stored list. A refusal inside a callback
 * returns its text before the engine is touched.
 */
#include "telephony/account_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "account/account_store.hpp"
#include "telephony/account_registration.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

using Refusal = std::unexpected<ConfigError>;

// Gives end() when no entry has the id. The iterator does not outlive a change in the list's size,
// so look the entry up again after adding or erasing.
std::vector<AccountEntry>::iterator find_entry(Accounts& accounts, std::string_view id) {
    return std::ranges::find(accounts.list, id, &AccountEntry::id);
}

// A password goes with its account: a new one replaces the stored one; when
// none is given and the address changed, the old address's password is
// copied to the new one. This runs inside update_accounts, so that the
// password is in place before the list that names it is saved; the old
// entry is deleted by save_account only once the list that no longer names
// it is saved.
std::expected<void, ConfigError> store_account_password(CredentialStore& credentials,
                                                        const std::optional<AccountConfig>& previous,
                                                        const AccountConfig& config,
                                                        const std::optional<std::string>& password) {
    if (password && !password->empty()) return store_password(credentials, config, *password);
    // A new account has no earlier password to carry over, and an unchanged address keeps the one
    // it has; only a changed address goes on to the copy.
    if (!previous || account_aor(*previous) == account_aor(config)) return {};
    auto old = read_password(credentials, *previous);
    if (!old) return std::unexpected(old.error());
    // Two levels: a failed read has already stopped the save above, while a read that succeeds and
    // finds no password just leaves nothing to copy.
    if (!*old) return {};
    return store_password(credentials, config, **old);
}

// What the callback passes out of the lock; `previous` stays empty for a new account, so that no
// old address is cleaned up.
struct SavedAccount {
    AccountEntry entry;
    std::optional<AccountConfig> previous;
};

}  // namespace

std::string account_disabled_text(const AccountEntry& entry) {
    return fmt::format("L'account «{}» è disattivato", account_name(entry));
}

std::expected<AccountsReply, std::string> get_accounts(TelephonyContext& ctx) {
    auto accounts = load_accounts(ctx.accounts);
    if (!accounts) return std::unexpected(accounts.error());
    // A password that cannot be read counts as absent, so one failing credential does not cost the
    // user the whole list.
    return accounts_reply(*accounts, [&](const AccountEntry& entry) {
        auto password = read_password(ctx.credentials, entry.config);
        return password && password->has_value();
    });
}

std::expected<std::string, std::string> save_account(TelephonyContext& ctx, const std::optional<std::string>& id,
                                                     const std::string& label, bool enabled,
                                                     const AccountConfig& config,
                                                     const std::optional<std::string>& password) {
    // Checked before the callback runs, so an invalid configuration reaches neither the list nor
    // the credential store.
    if (auto valid = validate_account_config(config); !valid) return std::unexpected(valid.error().text());

    auto saved = update_accounts(ctx.accounts, [&](Accounts& accounts) -> std::expected<SavedAccount, ConfigError> {
        SavedAccount out;
        AccountEntry& entry = out.entry;
        std::optional<std::size_t> position;
        if (id && !id->empty()) {
            auto found = find_entry(accounts, *id);
            if (found == accounts.list.end()) return Refusal(ConfigError::message(std::string(account_not_found_text)));
            if (found->managed) return Refusal(ConfigError::message(std::string(managed_account_text)));
            position = static_cast<std::size_t>(found - accounts.list.begin());
            out.previous = found->config;
            entry.id = *id;
        } else {
            // Only a new account meets the limit; an edit keeps the count, so it still works when
            // the list is full.
            if (accounts.list.size() >= account_limit) {
                return Refusal(ConfigError::message(fmt::format("Si possono avere al massimo {} account", account_limit)));
            }
            auto fresh = new_account_id(accounts.list);
            if (!fresh) return Refusal(fresh.error());
            entry.id = std::move(*fresh);
        }
        // Trimmed before it is cut, so that leading blanks do not use up the 40 characters.
        entry.label = take_chars(trim_white_space(label), account_label_limit);
        entry.enabled = enabled;
        entry.managed = false;
        entry.config = config;

        // An edit keeps its place in the list. The order matters: delete_account hands a removed
        // default to the first entry left.
        if (position) {
            accounts.list[*position] = entry;
        } else {
            accounts.list.push_back(entry);
        }
        // Gives the first account saved the default and repairs a default whose id is no longer
        // listed. It runs after the insertion, so that a default naming this entry is found.
        if (!accounts.default_id || find_entry(accounts, *accounts.default_id) == accounts.list.end()) {
            accounts.default_id = entry.id;
        }
        // The whole list is validated before the password is stored, so a refused list leaves the
        // credentials as they were.
        if (auto valid = validate_accounts(accounts); !valid) return Refusal(valid.error());
        if (auto stored = store_account_password(ctx.credentials, out.previous, config, password); !stored) {
            return Refusal(stored.error());
        }
        return out;
    });
    if (!saved) return std::unexpected(saved.error());

    // The old address's password goes only now that the saved list no longer names it.
    if (saved->previous) drop_moved_password(ctx.credentials, *saved->previous, config);
    // The previous configuration goes along even when the address is the same: the engine must
    // drop the old account before it takes the edited one.
    if (auto synced = engine_sync_account(ctx, saved->previous, saved->entry); !synced) {
        return std::unexpected(synced.error());
    }
    return saved->entry.id;
}

std::expected<void, std::string> delete_account(TelephonyContext& ctx, const std::string& id) {
    auto removed = update_accounts(ctx.accounts, [&](Accounts& accounts) -> std::expected<AccountEntry, ConfigError> {
        auto found = find_entry(accounts, id);
        if (found == accounts.list.end()) return Refusal(ConfigError::message(std::string(account_not_found_text)));
        if (found->managed) return Refusal(ConfigError::message(std::string(managed_account_text)));
        // Taken out before the erase, which invalidates `found`; the configuration is still needed
        // for the password and the engine.
        AccountEntry entry = std::move(*found);
        accounts.list.erase(found);
        // With A, B and C stored and A the default, deleting A makes B the default; deleting the
        // last account leaves none. Another account's deletion does not move the default.
        if (accounts.default_id == id) {
            accounts.default_id =
                accounts.list.empty() ? std::nullopt : std::optional<std::string>(accounts.list.front().id);
        }
        return entry;
    });
    // Past this point the list without the account is saved. A refusal returns here with the
    // password and the engine's account still in place.
    if (!removed) return std::unexpected(removed.error());
    (void)delete_password(ctx.credentials, removed->config);
    // No new entry means removal only: the old address leaves the engine and nothing is added.
    return engine_sync_account(ctx, removed->config, std::nullopt);
}

std::expected<void, std::string> set_default_account(TelephonyContext& ctx, const std::string& id) {
    return update_accounts(ctx.accounts, [&](Accounts& accounts) -> std::expected<void, ConfigError> {
        auto found = find_entry(accounts, id);
        if (found == accounts.list.end()) return Refusal(ConfigError::message(std::string(account_not_found_text)));
        // Only a disabled account is refused; a managed one may be the default, since this changes
        // the choice and not the account.
        if (!found->enabled) {
            return Refusal(ConfigError::message(account_disabled_text(*found)));
        }
        accounts.default_id = id;
        return {};
    });
}

}  // namespace solvani
