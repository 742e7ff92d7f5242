#include "telephony/engine_events.hpp"

#include <string>

#include "engine/engine_commands.hpp"

namespace solvani {
namespace {

bool is_engine_stopped(const JsonValue& event) {
    const auto type = event.find("type");
    return type != event.end() && type->is_string() && type->get<std::string>() == "ENGINE_STOPPED";
}

}  // namespace

void on_engine_event(TelephonyContext& ctx, const JsonValue& event, const EngineEventSource& source) {
    if (is_engine_stopped(event)) (void)handle_engine_stopped(ctx, source);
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
