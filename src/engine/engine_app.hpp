#pragma once

// The engine as the rest of the application reaches it: the engine slot of
// the application state, the start that fills it, the stop, and the two
// page commands restart_engine and engine_log.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_binding.hpp"
#include "engine/engine.hpp"
#include "engine/engine_commands.hpp"

namespace solvani {

class App;
struct AppState;

inline constexpr std::string_view engine_not_running_text = "Il motore telefonico non è attivo";
inline constexpr std::string_view engine_outdated_text =
    "il motore telefonico installato è di una versione precedente di Solvani (l'aggiornamento non ha potuto "
    "sostituirlo). Chiudi Solvani con «Esci» dall'icona vicino all'orologio e installa di nuovo l'ultima versione";

// A clone of the engine in the slot, or "Il motore telefonico non è attivo".
[[nodiscard]] std::expected<std::shared_ptr<Engine>, std::string> engine_handle(AppState& state);
// One command with the 5 s time-out: the reply's data when accepted; the
// trimmed data of a refusal, or the request's error text, as the error.
[[nodiscard]] std::expected<std::string, std::string> engine_call(AppState& state, std::string_view command,
                                                                  std::optional<std::string_view> params);
// engine_audio_default with the stored devices and echo cancellation.
[[nodiscard]] EngineAudio engine_audio_config(AppState& state);

// What happens to the application's engine events. The telephony layer
// installs its handler once at start-up, before the first start; without
// one, only the end of an engine is handled (handle_engine_stopped) and
// nothing reaches the page.
using AppEngineEventHandler = std::function<void(App& app, const JsonValue& event, const EngineEventSource& source)>;
void set_app_engine_event_handler(AppEngineEventHandler handler);

// An ENGINE_STOPPED event. The engine in the slot has stopped when the slot
// is empty, when its process has ended, or when the event is the end of its
// own connection (`source`): then the slot is emptied (the engine is
// destroyed, a process still running killed, once no operation holds it),
// the status becomes {"type":"ENGINE_STOPPED"}, the registrations and the
// call accounts are cleared, and the result is true. Otherwise (the end of
// an engine already replaced, or the event sent by a running engine itself)
// nothing changes and the result is false.
bool handle_engine_stopped(AppState& state, const EngineEventSource& source);

// Called by the resolver of shipped files: a Windows extended-length path
// (\\?\C:\... or \\?\UNC\server\...) in its ordinary form.
[[nodiscard]] std::filesystem::path simplify_resource_path(const std::filesystem::path& path);

// The whole engine start, on a thread of its own: starts the engine, fills
// the slot, sets the status, registers the accounts, installs the custom
// hold music and emits the one "sip-event" {"class":"engine","type":"STATE"}.
// Starts never overlap: a second one waits for the first to finish.
void start_engine(App& app);

// Registering the enabled accounts in a freshly started engine belongs to
// the account layer, which installs it here at start-up; its failures never
// fail the start.
void set_engine_register_all(std::function<void(App&)> register_all);

// The page's restart_engine: takes the engine out, stops it, and starts a
// new one on a thread of its own without waiting for it.
void restart_engine(App& app, AppState& state);

// The exit path: marks the slot as shutting down, stops the engine in it and
// waits for the starts under way (each then stops its own engine or starts
// none), so that no engine outlives the program.
void stop_engine_for_exit(App& app);
// The page's engine_log: the end of the engine's output.
[[nodiscard]] std::string engine_log(AppState& state);

// The bindings of restart_engine and engine_log.
[[nodiscard]] std::vector<CommandBinding> engine_link_commands();

}  // namespace solvani
