#include "telephony/engine_events.hpp"

#include <string>

#include "engine/engine_commands.hpp"
#include "telephony/ext_watches.hpp"
#include "text/ascii_case.hpp"

namespace solvani {
namespace {

bool is_registration_event(std::string_view klass, std::string_view type) {
    return klass == "register" || type.starts_with("REGISTER") || type == "UNREGISTERING";
}

void handle_registration(TelephonyContext& ctx, const JsonValue& event, const std::string& type) {
    const auto aor = json_string_field(event, "accountaor");
    if (aor && !aor->empty()) {
        JsonValue value{{"type", type}, {"param", event.is_object() ? event.value("param", JsonValue()) : JsonValue()}};
        ctx.registrations.with([&](Registrations& m) { m[ascii_lower(*aor)] = std::move(value); });
    }
    if (type == "REGISTER_OK") spawn_ext_watch_refresh(ctx);
}

void handle_ext_state(TelephonyContext& ctx, const JsonValue& event) {
    const std::string uri = json_string_field(event, "uri").value_or("");
    const std::string state = json_string_field(event, "state").value_or("unknown");
    const auto number = ctx.ext_watch.with([&](ExtWatch& w) -> std::optional<std::string> {
        auto found = w.watched.find(uri);
        if (found == w.watched.end()) return std::nullopt;
        w.states[found->second] = state;
        return found->second;
    });
    if (number) ctx.host.emit_ext_state(*number, state);
}

}  // namespace

std::optional<std::string> json_string_field(const JsonValue& event, std::string_view key) {
    if (!event.is_object()) return std::nullopt;
    auto it = event.find(key);
    if (it == event.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void on_engine_event(TelephonyContext& ctx, const JsonValue& event, const EngineEventSource& source) {
    const std::string klass = json_string_field(event, "class").value_or("");
    const std::string type = json_string_field(event, "type").value_or("");
    if (is_registration_event(klass, type)) {
        handle_registration(ctx, event, type);
    } else if (type == "EXT_STATE") {
        handle_ext_state(ctx, event);
        return;
    } else if (type == "ENGINE_STOPPED") {
        (void)handle_engine_stopped(ctx, source);
    }
    ctx.host.emit_sip_event(event);
}

bool handle_engine_stopped(TelephonyContext& ctx, const EngineEventSource& source) {
    std::shared_ptr<Engine> released;
    const bool stopped = ctx.engine.with([&](EngineSlot& slot) {
        const bool own_end = source.connection_ended && slot.engine && slot.engine->id() == source.engine;
        if (slot.engine && !own_end && engine_is_running(*slot.engine)) return false;
        released = std::move(slot.engine);
        slot.engine.reset();
        ctx.engine_status.set(JsonValue{{"type", "ENGINE_STOPPED"}});
        ctx.registrations.with([](Registrations& m) { m.clear(); });
        ctx.call_accounts.with([](CallAccounts& m) { m.clear(); });
        return true;
    });
    // Destroying the last handle kills a process that still runs; not under the lock.
    released.reset();
    return stopped;
}

}  // namespace solvani
