#pragma once

// Forwarding of every incoming call to one number or address. The setting
// lives in forward.json and in the state's `forward`; while it is on, each
// incoming call is deflected as soon as the engine reports it, without a
// notification, and the page hears "call-forwarded" once the engine has
// taken the deflection.

#include <expected>
#include <string>

#include "settings/forward_settings.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

[[nodiscard]] ForwardSettings get_forwarding(TelephonyContext& ctx);

// Switching it on checks the target against the effective default account
// (the text of normalize_dial_target, or "Nessun account configurato");
// then forward.json is written (the target exactly as given) and the
// settings take effect. A write failure is its own text; nothing changes.
[[nodiscard]] std::expected<void, std::string> set_forwarding(TelephonyContext& ctx, const ForwardSettings& settings);

// The forwarding of one incoming call, on a thread of ctx.threads: deflects
// it and, once the engine takes it, emits "call-forwarded". A refusal shows
// nothing. Returns at once.
void spawn_auto_forward(TelephonyContext& ctx, std::string call_id, std::string target);

}  // namespace solvani
