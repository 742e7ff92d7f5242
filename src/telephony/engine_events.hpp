#pragma once

// What happens to the engine's events. The application hands every event of
// the engine's reader here, on the reader thread, one at a time.
//
// Handled so far: the end of an engine (ENGINE_STOPPED). Other events change
// nothing and do not reach the page yet.

#include "engine/engine.hpp"
#include "json/json_value.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

// The one entry for the reader's events. Never waits for an engine reply:
// work that needs the engine runs on a thread of ctx.threads.
void on_engine_event(TelephonyContext& ctx, const JsonValue& event, const EngineEventSource& source);

// An ENGINE_STOPPED event. The engine in the slot has stopped when the slot
// is empty, when its process has ended, or when the event is the end of its
// own connection (`source`): then the slot is emptied (the engine is
// destroyed, a process still running killed, once no operation holds it),
// the status becomes {"type":"ENGINE_STOPPED"}, the registrations and the
// call accounts are cleared, and the result is true. Otherwise (the end of
// an engine already replaced, or the event sent by a running engine itself)
// nothing changes and the result is false.
bool handle_engine_stopped(TelephonyContext& ctx, const EngineEventSource& source);

}  // namespace solvani
