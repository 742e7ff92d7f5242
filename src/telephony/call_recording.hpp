#pragma once

// The history of calls as the engine's call events build it: a call in
// progress is born with CALL_INCOMING or CALL_OUTGOING, marked answered by
// its first CALL_ESTABLISHED, and becomes a history record (newest first, at
// most 500, history.json rewritten) with CALL_CLOSED.

#include <cstdint>
#include <string_view>

#include "history/call_history.hpp"
#include "json/json_value.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

// Applies one event of class "call" to the store at `now` (Unix seconds).
// True when a call was completed: its record is stored, and kept in memory
// even when history.json cannot be written. The caller holds the history
// lock.
bool apply_call_event(HistoryStore& store, std::string_view type, const JsonValue& event, std::uint64_t now);

// The same under the history lock, at the current time; "history-updated"
// follows a completed call, after the lock is released.
void record_call_event(TelephonyContext& ctx, std::string_view type, const JsonValue& event);

}  // namespace solvani
