#pragma once

// The call screen's commands: place, answer, reject, hang up, hold, mute,
// transfer (blind and attended), deflect and DTMF. Each checks its input,
// sends one engine command with the 5 s time-out and reports the engine's
// answer; how the calls go on arrives as engine events (engine_events.hpp).
//
// Input errors come before "Il motore telefonico non è attivo". A refusal is
// the engine's text trimmed, except for hold, attended transfer and
// deflection, whose texts pass as received. They run on the command thread
// (deflect_call also on the automatic forwarding's thread) and hold no lock
// while they wait.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "telephony/telephony_context.hpp"

namespace solvani {

inline constexpr std::string_view bad_dtmf_text = "Tono DTMF non valido";

// Places a call through the chosen account (call_account.hpp); the reply is
// the target as dialled.
[[nodiscard]] std::expected<std::string, std::string> dial(TelephonyContext& ctx, const std::string& target,
                                                           const std::optional<std::string>& account_id);
[[nodiscard]] std::expected<void, std::string> answer(TelephonyContext& ctx, const std::string& call_id);
// Hangs up with "486 Busy".
[[nodiscard]] std::expected<void, std::string> reject(TelephonyContext& ctx, const std::string& call_id);
[[nodiscard]] std::expected<void, std::string> hangup(TelephonyContext& ctx, const std::string& call_id);
[[nodiscard]] std::expected<void, std::string> set_hold(TelephonyContext& ctx, const std::string& call_id, bool hold);
[[nodiscard]] std::expected<void, std::string> set_mute(TelephonyContext& ctx, const std::string& call_id, bool muted);
// Tones 0-9 * # A-D, sent in one command.
[[nodiscard]] std::expected<void, std::string> send_dtmf(TelephonyContext& ctx, const std::string& call_id,
                                                         const std::string& digits);
// Blind transfer; the target is normalised for the call's account.
[[nodiscard]] std::expected<void, std::string> transfer(TelephonyContext& ctx, const std::string& call_id,
                                                        const std::string& target);
// Joins the held call with the consultation call; the reply is the engine's data.
[[nodiscard]] std::expected<std::string, std::string> attended_transfer(TelephonyContext& ctx,
                                                                        const std::string& held_id,
                                                                        const std::string& consult_id);
[[nodiscard]] std::expected<void, std::string> deflect(TelephonyContext& ctx, const std::string& call_id,
                                                       const std::string& target);

// Sends a ringing call to `target`. The call in progress is marked as
// forwarded to the target as given while the engine is asked, and the mark
// is taken back when the engine does not take it.
[[nodiscard]] std::expected<void, std::string> deflect_call(TelephonyContext& ctx, const std::string& call_id,
                                                            const std::string& target);

}  // namespace solvani
