#pragma once

// The accounts as the engine knows them. The engine starts with none: each
// enabled account reaches it as one account line with its password ("lvua").
// These functions add, replace and remove accounts in the running engine and
// keep the registrations map consistent with what was asked of it: an
// address removed forgets its state, and an account the engine did not take
// shows REGISTER_FAIL with the reason instead of registering for ever.
//
// They run on their caller's thread (command thread, engine start, portal
// or restore worker) and hold no data lock while they wait for the engine.

#include <expected>
#include <optional>
#include <string>

#include "account/account.hpp"
#include "engine/engine.hpp"
#include "platform/credential_store.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

// The engine's description of the account, or the text of
// validate_account_config: stored fields are checked before they reach it.
[[nodiscard]] std::expected<std::string, std::string> engine_account_line(const AccountConfig& config);

// Adds the account with its stored password (empty when none), within 5 s:
// the credential store's, the validation's or the request's text, or
// "Il motore SIP ha rifiutato l'account «{name}»: {reason}".
[[nodiscard]] std::expected<void, std::string> engine_add_account_checked(CredentialStore& credentials,
                                                                          Engine& engine, const AccountEntry& entry);

// After an account was created, edited, deleted or replaced: drops every
// watch, removes the previous address from the engine (outcome ignored) and
// forgets its registration, adds the entry when it is enabled, then rebuilds
// the watches on this thread. The result is the adding's; a failed adding
// shows as REGISTER_FAIL with its text. Without an engine:
// "Il motore telefonico non è attivo", and nothing changes.
[[nodiscard]] std::expected<void, std::string> engine_sync_account(TelephonyContext& ctx,
                                                                   const std::optional<AccountConfig>& previous,
                                                                   const std::optional<AccountEntry>& entry);

// After an engine start or a restore: drops every watch, every account of
// the engine and every registration, then adds each enabled account in
// stored order. Each one that fails shows REGISTER_FAIL with its text, and
// the texts are the result, joined by "; ". The first REGISTER_OK starts the
// watches again.
[[nodiscard]] std::expected<void, std::string> engine_register_all(TelephonyContext& ctx);

}  // namespace solvani
