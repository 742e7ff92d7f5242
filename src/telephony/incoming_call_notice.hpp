#pragma once

// What the user sees of an incoming call that is not forwarded: a desktop
// notification naming the caller (and the line, when several accounts are
// enabled), and the main window brought forward or asking for attention as
// the window preferences say. Everything is posted to the desktop in order
// and nothing is awaited: this runs on the engine reader.

#include "account/account.hpp"
#include "json/json_value.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

inline constexpr std::string_view incoming_call_title = "Chiamata in arrivo";
inline constexpr std::string_view unknown_caller_text = "Numero sconosciuto";

// Two or more enabled entries.
[[nodiscard]] bool several_enabled_accounts(const Accounts& accounts);

// `event` is the call's event with its contact and line (engine_events.hpp).
void notify_incoming_call(TelephonyContext& ctx, const JsonValue& event);

}  // namespace solvani
