/*
 * Serialises a payload to JSON text and hands it with the event's name to the desktop, whose
 * result goes back to the caller unchanged.
 */
#include "app/events.hpp"

#include "app/app.hpp"
#include "app/desktop.hpp"
#include "json/json_writer.hpp"

namespace solvani {

EmitResult emit_json(App& app, std::string_view name, const JsonValue& payload) {
    JsonWriter w(JsonWriter::Layout::Compact);
    w.generic(payload);
    return app.desktop().deliver_event(name, w.take());
}

EmitResult emit_text(App& app, std::string_view name, std::string_view text) {
    std::string payload;
    // Adds the quotes and escapes, so callers pass raw text.
    append_json_string(payload, text);
    return app.desktop().deliver_event(name, std::move(payload));
}

EmitResult emit_empty(App& app, std::string_view name) { return app.desktop().deliver_event(name, "null"); }

}  // namespace solvani
