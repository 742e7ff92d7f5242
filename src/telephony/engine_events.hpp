#pragma once

// What happens to the engine's events. The application hands every event of
// the engine's reader here, on the reader thread, one at a time.
//
// on_engine_event takes the event through its steps in this order, each
// taking its locks one at a time and none while anything is emitted, shown
// or handed to the window:
//   1. level-meter, SDP, RTCP and module events are dropped before anything
//      else (no lock, no lookup);
//   2. a call event gets the caller's "contact" and "company" and the
//      account's "line", and keeps the call's account (call_accounts);
//   3. registration events (class "register", a type beginning "REGISTER",
//      or "UNREGISTERING"): the account's last registration value; a
//      REGISTER_OK also refreshes the extension watches, on a thread of its
//      own;
//   4. EXT_STATE: the state of a watched extension, emitted as "ext-state"
//      only (never as "sip-event"), and nothing for a URI not watched;
//   5. ENGINE_STOPPED: the engine slot, the status and the registration and
//      call maps (handle_engine_stopped); when the engine has stopped, every
//      call in progress is recorded as ended and goes to the page as closed;
//   6. the history of calls (call_recording.hpp);
//   7. an incoming call while forwarding is on is deflected on a thread of
//      its own (call_forwarding.hpp) and goes to the page with nothing shown;
//   8. a redirected outgoing call is dialled again (redial.hpp);
//   9. any other incoming call is notified (incoming_call_notice.hpp);
//  10. the event, with what step 2 added, goes to the page as "sip-event".

#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "json/json_value.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

// The one entry for the reader's events. Never waits for an engine reply:
// work that needs the engine runs on a thread of ctx.threads.
void on_engine_event(TelephonyContext& ctx, const JsonValue& event, const EngineEventSource& source);

// The text under `key`, or none when it is absent or not a string (an empty
// string is a value).
[[nodiscard]] std::optional<std::string> json_string_field(const JsonValue& event, std::string_view key);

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
