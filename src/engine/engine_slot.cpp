/*
 * Hands out the running engine and sends commands to it. The lock is held only while the shared
 * handle is copied or swapped, not while a reply is awaited. The shutting_down flag is set and
 * tested under that same lock, which settles who must stop an engine whose start overlaps the
 * exit.
 */
#include "engine/engine_slot.hpp"

#include <utility>

#include "engine/engine_commands.hpp"

namespace solvani {

std::expected<std::shared_ptr<Engine>, std::string> engine_handle(Locked<EngineSlot>& slot) {
    auto engine = slot.with([](const EngineSlot& s) { return s.engine; });
    if (!engine) return std::unexpected(std::string(engine_not_running_text));
    return engine;
}

std::expected<std::string, std::string> engine_call(Locked<EngineSlot>& slot, std::string_view command,
                                                    std::optional<std::string_view> params) {
    auto engine = engine_handle(slot);
    if (!engine) return std::unexpected(engine.error());
    // The local handle keeps the Engine alive during the request, even if the slot is emptied
    // meanwhile.
    return engine_call(**engine, command, params);
}

std::expected<std::string, std::string> engine_call(Engine& engine, std::string_view command,
                                                    std::optional<std::string_view> params) {
    auto r = engine_request(engine, command, params, engine_command_timeout);
    if (!r) return std::unexpected(r.error().text());
    if (!r->ok) return std::unexpected(std::string(trim_engine_data(r->data)));
    return std::move(r->data);
}

bool store_started_engine(Locked<EngineSlot>& slot, const std::shared_ptr<Engine>& engine) {
    std::shared_ptr<Engine> earlier;
    const bool stored = slot.with([&](EngineSlot& s) {
        if (s.shutting_down) return false;
        earlier = std::exchange(s.engine, engine);
        return true;
    });
    // Destroying the last handle kills a process that still runs: not under the lock.
    earlier.reset();
    return stored;
}

std::shared_ptr<Engine> take_engine_for_exit(Locked<EngineSlot>& slot) {
    return slot.with([](EngineSlot& s) {
        s.shutting_down = true;
        // The move leaves the slot's pointer null, so a later engine_handle answers "not running".
        return std::move(s.engine);
    });
}

}  // namespace solvani
