#pragma once

// The page's account commands: list, save (new or edited), delete and choose
// the default. Each starts from accounts.json and changes it through
// update_accounts, so that the accounts lock is held from the load to the
// save and no other writer's change is lost; the engine is re-synchronised
// after the lock is released. Accounts of the portal (managed) are not
// changed here.

#include <expected>
#include <optional>
#include <string>

#include "account/account.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

inline constexpr std::size_t account_label_limit = 40;  // characters
inline constexpr std::string_view managed_account_text =
    "L'account è gestito dal portale: per cambiarlo rivolgiti all'amministratore";
inline constexpr std::string_view account_not_found_text = "Account non trovato";
// "L'account «{name}» è disattivato".
[[nodiscard]] std::string account_disabled_text(const AccountEntry& entry);

// The stored list with names, addresses, password presence and the
// effective default.
[[nodiscard]] std::expected<AccountsReply, std::string> get_accounts(TelephonyContext& ctx);

// Saves a new account (`id` absent or empty) or edits one, with its password
// when one is given (otherwise the stored one stays, following a changed
// address), then re-registers it in the engine. The reply is the account's
// id; an engine failure is reported although the account is saved.
[[nodiscard]] std::expected<std::string, std::string> save_account(TelephonyContext& ctx,
                                                                   const std::optional<std::string>& id,
                                                                   const std::string& label, bool enabled,
                                                                   const AccountConfig& config,
                                                                   const std::optional<std::string>& password);

// Removes the account and its password and drops it from the engine; a
// removed default passes to the first remaining account.
[[nodiscard]] std::expected<void, std::string> delete_account(TelephonyContext& ctx, const std::string& id);

// Stores the default of outgoing calls; a disabled account is refused.
[[nodiscard]] std::expected<void, std::string> set_default_account(TelephonyContext& ctx, const std::string& id);

}  // namespace solvani
