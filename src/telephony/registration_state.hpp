#pragma once

// Whether the phone is on line and how each account is doing, computed on
// each call from the engine status, the stored accounts and the last
// registration event of each account address. Stored nowhere.
//
// {"type","param"?,"accounts":[{"aor","id","name","param","type"}...]}: the
// engine status as stored, or once the engine is ready the aggregate over
// the enabled accounts (NO_ACCOUNT, REGISTER_OK "{n} linee", REGISTER_PARTIAL
// "{ok} di {n}", REGISTER_FAIL, REGISTERING). Keys in byte order.

#include "account/account.hpp"
#include "json/json_value.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

// Never fails: unreadable accounts count as none.
[[nodiscard]] JsonValue registration_state(TelephonyContext& ctx);

// One row per stored account, in stored order: DISABLED, NO_REGISTER (regint
// 0), the last registration value under the lower-cased address, or
// REGISTERING.
[[nodiscard]] JsonValue account_registration_entries(const Accounts& accounts, const Registrations& registrations);
// The rows that count for the aggregate (not DISABLED), and the refused ones.
[[nodiscard]] JsonValue active_registration_entries(const JsonValue& entries);
[[nodiscard]] JsonValue failed_registration_entries(const JsonValue& entries);

}  // namespace solvani
