#pragma once

// The one place where the running engine is kept, as the application state
// holds it (Locked<EngineSlot>), and the ways every caller reaches it: take a
// clone of the handle under the lock, then talk to the engine with no lock
// held.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "platform/locked.hpp"

namespace solvani {

inline constexpr std::string_view engine_not_running_text = "Il motore telefonico non è attivo";

// The running engine, and whether the exit path has begun: an engine start
// that finishes after that stops its engine instead of storing it.
struct EngineSlot {
    std::shared_ptr<Engine> engine;
    bool shutting_down = false;
};

// A clone of the engine in the slot, or "Il motore telefonico non è attivo".
[[nodiscard]] std::expected<std::shared_ptr<Engine>, std::string> engine_handle(Locked<EngineSlot>& slot);

// One command with the 5 s time-out: the reply's data when accepted; the
// trimmed data of a refusal, or the request's error text, as the error.
[[nodiscard]] std::expected<std::string, std::string> engine_call(Locked<EngineSlot>& slot, std::string_view command,
                                                                  std::optional<std::string_view> params);
// The same with a handle already taken, so that an engine that stops
// meanwhile answers with its request error rather than "not running".
[[nodiscard]] std::expected<std::string, std::string> engine_call(Engine& engine, std::string_view command,
                                                                  std::optional<std::string_view> params);

// Stores a freshly started engine, releasing the one stored before. False
// when the exit path has begun: the caller then stops the engine itself.
[[nodiscard]] bool store_started_engine(Locked<EngineSlot>& slot, const std::shared_ptr<Engine>& engine);

// The exit path: marks the slot as shutting down and takes the engine out;
// the caller stops it after this returns (no lock held).
[[nodiscard]] std::shared_ptr<Engine> take_engine_for_exit(Locked<EngineSlot>& slot);

}  // namespace solvani
