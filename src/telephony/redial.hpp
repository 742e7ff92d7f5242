#pragma once

// Re-dialling a redirected outgoing call: the engine reports CALL_REDIRECT
// with a status code, a comma and the new target, and the call is placed
// again to that target from the same account, on a thread of its own.
//
// A peer that redirects every call would keep the phone dialling, so re-dials
// are counted per chain (a call, the call its redirect dialled, and so on):
// at most 3 within 30 s. A re-dialled call joins the chain when the engine
// announces it: the first CALL_OUTGOING after the re-dial was sent.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_value.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

inline constexpr unsigned redial_chain_limit = 3;
inline constexpr std::chrono::seconds redial_chain_window{30};

// The chain bookkeeping; the caller holds the lock of `chains`.
// A redirect of `call_id`: the serial of the re-dial to send, or none when
// its chain has had its re-dials.
[[nodiscard]] std::optional<std::uint64_t> redial_begin(RedialChains& chains, const std::string& call_id,
                                                        RedialChains::Clock::time_point now);
// A new outgoing call takes the chain of the oldest re-dial awaited.
void redial_call_started(RedialChains& chains, const std::string& call_id, RedialChains::Clock::time_point now);
void redial_call_closed(RedialChains& chains, const std::string& call_id);
// The engine did not place the re-dial: no call will come of it.
void redial_failed(RedialChains& chains, std::uint64_t serial);

// The step of on_engine_event for CALL_OUTGOING, CALL_CLOSED and
// CALL_REDIRECT. A redirect of an outgoing call whose target (after the
// first comma of "param", trimmed) is not empty and holds no control
// character is re-dialled, within its chain's limit.
void follow_redirects(TelephonyContext& ctx, std::string_view type, const JsonValue& event);

// The re-dial itself: "lvdial" from `account` when there is one and the
// engine runs, else the engine's plain "dial". The target goes as it is.
// True when the engine placed the call.
bool dial_thread(TelephonyContext& ctx, const std::string& account, const std::string& target);

// The text after the first comma (possibly empty), or none without a comma.
[[nodiscard]] std::optional<std::string_view> param_after_comma(std::string_view text);

}  // namespace solvani
