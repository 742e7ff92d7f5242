#pragma once

// The history of calls as the engine's call events build it: a call in
// progress is born with CALL_INCOMING or CALL_OUTGOING, marked answered by
// its first CALL_ESTABLISHED, and becomes a history record (newest first, at
// most 500, history.json rewritten) with CALL_CLOSED, or when the engine
// stops under it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "history/call_history.hpp"
#include "json/json_value.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

// Applies one event of class "call" to the store at `now` (Unix seconds).
// True when a call was completed: its record is stored, and kept in memory
// even when history.json cannot be written. The caller holds the history
// lock.
bool apply_call_event(HistoryStore& store, std::string_view type, const JsonValue& event, std::uint64_t now);

// The end reason of a call that the engine's stop cut off.
inline constexpr std::string_view engine_stopped_reason = "engine stopped";

// Completes every call in progress as ended at `now` by the engine's stop
// (history.json rewritten once, the calls in progress forgotten). The result
// holds, for each of them, the CALL_CLOSED event the engine would have sent.
// The caller holds the history lock.
[[nodiscard]] std::vector<JsonValue> end_calls_cut_by_stop(HistoryStore& store, std::uint64_t now);

// The same under the history lock, at the current time; "history-updated"
// follows when a call was completed, after the lock is released.
[[nodiscard]] std::vector<JsonValue> record_engine_stop(TelephonyContext& ctx);

// The same under the history lock, at the current time; "history-updated"
// follows a completed call, after the lock is released.
void record_call_event(TelephonyContext& ctx, std::string_view type, const JsonValue& event);

}  // namespace solvani
