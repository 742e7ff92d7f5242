#pragma once

// Which account carries a call: for a new outgoing call the named account or
// the effective default, with short internal numbers sent through the PBX
// account; for a call in progress the account the engine reported for it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "account/account.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

inline constexpr std::string_view no_account_text = "Nessun account configurato";

// The entry of effective_default (account.hpp), or none.
[[nodiscard]] std::optional<AccountEntry> effective_default_entry(const Accounts& accounts);

// The account of a new call to `target`: the entry named by `account_id`
// ("Account non trovato", "L'account «…» è disattivato"), else the effective
// default ("Nessun account configurato"); a target of 2 to 6 ASCII digits
// goes out through the first enabled PBX account when the default is not one.
[[nodiscard]] std::expected<AccountEntry, std::string> choose_dial_account(const Accounts& accounts,
                                                                           const std::optional<std::string>& account_id,
                                                                           std::string_view target);

// The account of the call `call_id`: the stored entry (enabled or not) whose
// address matches, ignoring ASCII case, the one the engine gave with the
// call's events; else the effective default. Fails with the accounts' read
// error or "Nessun account configurato".
[[nodiscard]] std::expected<AccountEntry, std::string> pick_account(TelephonyContext& ctx, const std::string& call_id);

}  // namespace solvani
