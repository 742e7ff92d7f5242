#pragma once

// The account list in accounts.json and the SIP passwords in the credential
// store. Nothing is cached: every use loads the list, every change writes the
// whole list back.
//
// Locking: the application's accounts lock (AccountsFile::lock) guards
// accounts.json. load_accounts and save_accounts take it for their own run
// (the legacy migration included), and update_accounts holds it from its load
// to its save, so that concurrent changes (account commands, provisioning,
// restore) never lose one another. Any sequence that reads the list, changes
// it and writes it back must go through update_accounts. Never wait for the
// engine, the portal, a dialog or the GUI thread inside it: do that work
// before or after. Prefer password calls outside it too, since the Secret
// Service may put up an unlock prompt.

#include <concepts>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "account/account.hpp"
#include "account/config_error.hpp"
#include "platform/credential_store.hpp"
#include "platform/serial_lock.hpp"

namespace solvani {

// The credential-store service of every account password.
inline constexpr std::string_view credential_service = SOLVANI_APP_ID;

// accounts.json, the legacy account.json it replaces, and the lock that
// serialises every load, change and save of them (one per application: the
// application state's accounts_lock).
struct AccountsFile {
    std::filesystem::path path;
    std::filesystem::path legacy_path;
    SerialLock& lock;
};

// The list in accounts.json, exactly as stored (not validated). Without
// accounts.json, a legacy account.json is migrated once; without either, the
// list is empty. An accounts.json that exists but cannot be read or parsed is
// an error, never replaced. The failure is the text of a ConfigError.
[[nodiscard]] std::expected<Accounts, std::string> load_accounts(const AccountsFile& file);

// The list in accounts.json as it stands, read without the lock and without
// migrating the legacy file (none gives an empty list). Every writer replaces
// the file whole, so the list is one that was saved. For the engine's reader,
// which must not wait for a writer that holds the lock across the credential
// store (whose unlock prompt can wait for the user).
[[nodiscard]] std::expected<Accounts, std::string> peek_accounts(const AccountsFile& file);

// Validates the list, then replaces accounts.json through accounts.json.tmp:
// a reader sees the old or the new list whole. A refused list changes nothing.
[[nodiscard]] std::expected<void, ConfigError> save_accounts(const AccountsFile& file, const Accounts& accounts);

// Loads the list, lets `change` edit it and saves it, all under the lock.
// `change` returns std::expected<R, ConfigError>; on its failure nothing is
// saved. The result is R, or the failure's text (load, change or save).
template <class F>
    requires std::invocable<F&, Accounts&>
auto update_accounts(const AccountsFile& file, F&& change)
    -> std::expected<typename std::invoke_result_t<F&, Accounts&>::value_type, std::string>;

// A fresh identifier (8 lower-case hex digits from the OS random source) that
// no given entry uses.
[[nodiscard]] std::expected<std::string, ConfigError> new_account_id(std::span<const AccountEntry> entries);

// The credential entry of the account's address; Keyring when the store
// refuses its attributes.
[[nodiscard]] std::expected<CredentialEntry, ConfigError> password_entry(CredentialStore& store,
                                                                         const AccountConfig& config);
// The stored password, or none when the account has none.
[[nodiscard]] std::expected<std::optional<std::string>, ConfigError> read_password(CredentialStore& store,
                                                                                   const AccountConfig& config);
// Refuses an empty password or one holding U+0000 ("Password non valida")
// before touching the store; otherwise stores it, replacing any previous one.
[[nodiscard]] std::expected<void, ConfigError> store_password(CredentialStore& store, const AccountConfig& config,
                                                              std::string_view password);
// Removes the account's password; nothing to remove is success.
[[nodiscard]] std::expected<void, ConfigError> delete_password(CredentialStore& store, const AccountConfig& config);
// An account moved from `previous`'s address to `current`'s: once the saved
// list no longer names the old address (and the password is in place under
// the new one), the old entry goes; a failure leaves it behind. Nothing is
// deleted when the store takes both addresses for one entry (the same text,
// or letter case on Windows): that entry holds the password just stored.
void drop_moved_password(CredentialStore& store, const AccountConfig& previous, const AccountConfig& current);

namespace account_store_detail {

// Both run with the file's lock held by the caller.
[[nodiscard]] std::expected<Accounts, ConfigError> load_locked(const AccountsFile& file);
[[nodiscard]] std::expected<void, ConfigError> save_locked(const AccountsFile& file, const Accounts& accounts);

}  // namespace account_store_detail

template <class F>
    requires std::invocable<F&, Accounts&>
auto update_accounts(const AccountsFile& file, F&& change)
    -> std::expected<typename std::invoke_result_t<F&, Accounts&>::value_type, std::string> {
    using Changed = std::invoke_result_t<F&, Accounts&>;
    using R = typename Changed::value_type;
    static_assert(std::same_as<Changed, std::expected<R, ConfigError>>,
                  "the change returns std::expected<R, ConfigError>");
    auto guard = file.lock.lock();
    auto accounts = account_store_detail::load_locked(file);
    if (!accounts) return std::unexpected(accounts.error().text());
    Changed result = change(*accounts);
    if (!result) return std::unexpected(result.error().text());
    if (auto saved = account_store_detail::save_locked(file, *accounts); !saved) {
        return std::unexpected(saved.error().text());
    }
    if constexpr (std::is_void_v<R>) {
        return {};
    } else {
        return std::move(*result);
    }
}

}  // namespace solvani
