#pragma once

// The events pushed to the page. Callable from any thread; they take no lock
// of the application state. Callers ignore the result: an event that cannot
// be delivered (shutting down) is dropped.

#include <expected>
#include <string>
#include <string_view>

#include "json/json_value.hpp"

namespace solvani {

class App;

namespace event {
inline constexpr std::string_view sip_event = "sip-event";
inline constexpr std::string_view ext_state = "ext-state";
inline constexpr std::string_view history_updated = "history-updated";
inline constexpr std::string_view contacts_updated = "contacts-updated";
inline constexpr std::string_view provisioning_changed = "provisioning-changed";
inline constexpr std::string_view call_forwarded = "call-forwarded";
inline constexpr std::string_view dial_request = "dial-request";
}  // namespace event

using EmitResult = std::expected<void, std::string>;

// Payload: the value as compact JSON, object keys in ascending byte order.
EmitResult emit_json(App& app, std::string_view name, const JsonValue& payload);
// Payload: the text as a JSON string.
EmitResult emit_text(App& app, std::string_view name, std::string_view text);
// No payload; the page sees null.
EmitResult emit_empty(App& app, std::string_view name);

}  // namespace solvani
