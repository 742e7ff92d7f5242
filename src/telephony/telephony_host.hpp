#pragma once

// What the telephony layer asks of the application above it: the events it
// pushes to the page, desktop notifications, the few window steps a call
// needs and the window's width for the key panel. The application
// implements it (over its desktop interface); tests implement it to watch
// what the telephony layer does.
//
// Every operation is posted and returns at once, takes no lock of the
// application state and may be called from any thread (the engine reader
// included). Callers release their data locks first. An event that cannot be
// delivered (the program is closing) is dropped.

#include <string_view>

#include "json/json_value.hpp"
#include "platform/attention.hpp"

namespace solvani {

class TelephonyHost {
public:
    virtual ~TelephonyHost() = default;

    // "sip-event" with this payload (written as compact JSON, keys in byte order).
    virtual void emit_sip_event(const JsonValue& payload) = 0;
    // "ext-state" {"number", "state"}.
    virtual void emit_ext_state(std::string_view number, std::string_view state) = 0;
    // "history-updated", without data.
    virtual void emit_history_updated() = 0;
    // "call-forwarded" {"id", "target"}.
    virtual void emit_call_forwarded(std::string_view call_id, std::string_view target) = 0;

    // The body as the notification server reads it (notification_text.hpp).
    virtual void notify(std::string_view title, std::string_view body) = 0;
    virtual void show_window() = 0;
    virtual void set_always_on_top(bool on_top) = 0;
    virtual void request_attention(Attention kind) = 0;
    // Asks for attention only if the window, once the window operations
    // posted before this one are done, does not have the keyboard focus. The
    // window thread answers that question itself: nobody waits for it.
    virtual void request_attention_unless_focused(Attention kind) = 0;
    // The main window's width in logical pixels; its height is kept.
    virtual void resize_window(double logical_width) = 0;
};

}  // namespace solvani
