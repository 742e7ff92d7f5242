/*
 * Splits the telephony layer's requests in two: what concerns calls, extensions, history and
 * forwarding becomes an event for the page, while notifications and window requests go unchanged
 * to the desktop. It keeps nothing but the application handle, and it discards what the emitters
 * return, so the telephony layer gets no sign of a failed delivery.
 */
#include "app/app_telephony_host.hpp"

#include <string>

#include "app/app.hpp"
#include "app/desktop.hpp"
#include "app/events.hpp"

namespace solvani {

void AppTelephonyHost::emit_sip_event(const JsonValue& payload) { (void)emit_json(app_, event::sip_event, payload); }

// Both views are copied into strings, so the payload owns its text and does not depend on the
// caller's buffers.
void AppTelephonyHost::emit_ext_state(std::string_view number, std::string_view state) {
    (void)emit_json(app_, event::ext_state, JsonValue{{"number", std::string(number)}, {"state", std::string(state)}});
}

void AppTelephonyHost::emit_history_updated() { (void)emit_empty(app_, event::history_updated); }

void AppTelephonyHost::emit_call_forwarded(std::string_view call_id, std::string_view target) {
    (void)emit_json(app_, event::call_forwarded, JsonValue{{"id", std::string(call_id)}, {"target", std::string(target)}});
}

void AppTelephonyHost::notify(std::string_view title, std::string_view body) { app_.desktop().notify(title, body); }

void AppTelephonyHost::show_window() { app_.desktop().show_window(); }

void AppTelephonyHost::set_always_on_top(bool on_top) { app_.desktop().set_always_on_top(on_top); }

void AppTelephonyHost::request_attention(Attention kind) { app_.desktop().request_attention(kind); }

void AppTelephonyHost::request_attention_unless_focused(Attention kind) {
    app_.desktop().request_attention_unless_focused(kind);
}

void AppTelephonyHost::resize_window(double logical_width) { app_.desktop().resize_window(logical_width); }

}  // namespace solvani
