/*
 * Fills, empties and queries the one engine slot in the application state and keeps the engine
 * status in step with it. Callers copy the shared handle out of the slot and send requests without
 * its lock, so an engine taken out meanwhile lives until its last user lets go. Starts follow one
 * another under start_mutex, while a counter lets the exit wait for detached start threads. The
 * exit marks the slot before it waits, because that mark makes a pending start give up. Events
 * arrive on the reader's thread and go to the installed handler, or else to handle_engine_stopped.
 */
#include "engine/engine_app.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/events.hpp"
#include "engine/engine_start.hpp"
#include "engine/engine_stop.hpp"
#include "settings/moh_state.hpp"

namespace solvani {

namespace {

// Taken first and held for a whole start: two starts writing the same
// engine folder at once could leave two engines registering the same
// accounts.
std::mutex start_mutex;

// Start threads launched by restart_engine that have not finished yet; the
// exit waits for them, since a detached start would otherwise outlive it.
std::mutex restarts_mutex;
std::condition_variable restarts_done;
// Guarded by restarts_mutex. Each restart raises it once and lowers it once, whether or not its
// thread could be created.
int restarts_running = 0;

// Lowers the count under the mutex, so that the exit cannot check it, miss the change and then
// sleep through the notification.
void restart_finished() {
    {
        std::lock_guard lock(restarts_mutex);
        --restarts_running;
    }
    restarts_done.notify_all();
}

// Guards both hooks below. They are copied out under it and called after it is released, so a hook
// may itself install another without deadlock.
std::mutex hooks_mutex;
AppEngineEventHandler event_handler;
std::function<void(App&)> register_all_hook;

AppEngineEventHandler current_event_handler() {
    std::lock_guard lock(hooks_mutex);
    return event_handler;
}

std::function<void(App&)> current_register_all() {
    std::lock_guard lock(hooks_mutex);
    return register_all_hook;
}

bool is_engine_stopped(const JsonValue& event) {
    const auto type = event.find("type");
    return type != event.end() && type->is_string() && type->get<std::string>() == "ENGINE_STOPPED";
}

// The handler is looked up anew for each event, so one installed after the engine started still
// receives the later events. The App is captured by reference and must outlive the reader.
EngineEventHandler handler_for(App& app) {
    return [&app](const JsonValue& event, const EngineEventSource& source) {
        if (auto handler = current_event_handler()) {
            handler(app, event, source);
        } else if (is_engine_stopped(event)) {
            (void)handle_engine_stopped(app.state(), source);
        }
    };
}

// Resolves a file shipped with the program; nothing when the program's
// resources cannot be located.
std::optional<std::filesystem::path> resource(const App& app, std::string_view name) {
    if (app.resource_dir().empty()) return std::nullopt;
    return simplify_resource_path(app.resource_dir() / std::filesystem::path(name));
}

}  // namespace

// The lambda returns a copy of the shared pointer, which keeps the engine alive for the caller
// even if the slot is emptied right afterwards.
std::expected<std::shared_ptr<Engine>, std::string> engine_handle(AppState& state) {
    auto engine = state.engine.with([](const EngineSlot& slot) { return slot.engine; });
    if (!engine) return std::unexpected(std::string(engine_not_running_text));
    return engine;
}

std::expected<std::string, std::string> engine_call(AppState& state, std::string_view command,
                                                    std::optional<std::string_view> params) {
    auto engine = engine_handle(state);
    if (!engine) return std::unexpected(engine.error());
    auto r = engine_request(**engine, command, params, engine_command_timeout);
    if (!r) return std::unexpected(r.error().text());
    if (!r->ok) return std::unexpected(std::string(trim_engine_data(r->data)));
    return std::move(r->data);
}

EngineAudio engine_audio_config(AppState& state) {
    EngineAudio audio = engine_audio_default();
    state.audio.with([&](const AudioSettings& s) {
        audio.input = s.input;
        audio.output = s.output;
        audio.echo_cancel = s.echo_cancel;
    });
    return audio;
}

void set_app_engine_event_handler(AppEngineEventHandler handler) {
    std::lock_guard lock(hooks_mutex);
    event_handler = std::move(handler);
}

void set_engine_register_all(std::function<void(App&)> register_all) {
    std::lock_guard lock(hooks_mutex);
    register_all_hook = std::move(register_all);
}

bool handle_engine_stopped(AppState& state, const EngineEventSource& source) {
    std::shared_ptr<Engine> released;
    const bool stopped = state.engine.with([&](EngineSlot& slot) {
        // The ids tell a late event from a current one: with engine 7 in the slot and running, the
        // end of engine 6's connection gives false here and the next line leaves engine 7 alone.
        const bool own_end = source.connection_ended && slot.engine && slot.engine->id() == source.engine;
        if (slot.engine && !own_end && engine_is_running(*slot.engine)) return false;
        released = std::move(slot.engine);
        slot.engine.reset();
        // Done while the slot is still locked, so no new engine can enter it between the emptying
        // and the clearing and then lose its fresh registrations.
        state.engine_status.set(JsonValue{{"type", "ENGINE_STOPPED"}});
        state.registrations.with([](auto& m) { m.clear(); });
        state.call_accounts.with([](auto& m) { m.clear(); });
        return true;
    });
    // Destroying the last handle kills a process that still runs; not under the lock.
    released.reset();
    return stopped;
}

// Turns \\?\C:\app\x into C:\app\x and \\?\UNC\srv\share into \\srv\share. Any other extended
// form, such as a volume name, comes back unchanged because it has no ordinary spelling here.
std::filesystem::path simplify_resource_path(const std::filesystem::path& path) {
    using C = std::filesystem::path::value_type;
    const auto& s = path.native();
    // Built character by character because the path's character type is wchar_t on Windows and
    // char elsewhere; a string literal would fit just one of them.
    const std::basic_string<C> ext{C('\\'), C('\\'), C('?'), C('\\')};
    const std::basic_string<C> unc{C('U'), C('N'), C('C'), C('\\')};
    if (!s.starts_with(ext)) return path;
    const auto rest = s.substr(4);
    const auto is_letter = [](C c) { return (c >= C('A') && c <= C('Z')) || (c >= C('a') && c <= C('z')); };
    if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == C(':')) return std::filesystem::path(rest);
    if (rest.starts_with(unc)) return std::filesystem::path(std::basic_string<C>{C('\\'), C('\\')} + rest.substr(4));
    return path;
}

void start_engine(App& app) {
    AppState& state = app.state();
    std::lock_guard serial(start_mutex);

    // An engine stored by a start that finished while this one waited is
    // stopped first, so that two engines never run on the same folder.
    bool exiting = false;
    // The exit mark is read and the engine taken under one lock, so the exit cannot slip in
    // between. When exiting, the slot is left as it is.
    std::shared_ptr<Engine> earlier = state.engine.with([&](EngineSlot& slot) {
        exiting = slot.shutting_down;
        return exiting ? nullptr : std::move(slot.engine);
    });
    if (exiting) return;
    if (earlier) {
        engine_stop(*earlier);
        earlier.reset();
    }

    EngineOptions options;
    options.executable = engine_executable();
    options.engine_folder = state.data_dir / "engine";
    options.audio = engine_audio_config(state);
    options.volume = state.audio.with([](const AudioSettings& s) { return s.volume; });
    options.ca_bundle_source = resource(app, "resources/cacert.pem");
    options.sounds_folder = resource(app, "resources/sounds");
    options.hold_music_source = resource(app, "resources/sounds/moh.wav");

    // The watch list and states belong to the previous engine; they are dropped before the new one
    // can report anything.
    state.ext_watch.with([](ExtWatch& w) {
        w.watched.clear();
        w.states.clear();
    });

    auto spawned = spawn_engine(options, handler_for(app));
    if (!spawned) {
        state.engine_status.set(JsonValue{{"type", "ENGINE_FAILED"}, {"param", spawned.error().text()}});
    } else {
        // A failed request and a refusal both become 0, so an engine that does not answer in time
        // ends up as ENGINE_OUTDATED, just like one that answers 1. The engine is not in the slot
        // yet, so no other caller can reach it during this question.
        const std::uint32_t version = engine_version(**spawned, engine_command_timeout).value_or(0U);
        std::shared_ptr<Engine> engine = std::move(*spawned);
        if (!store_started_engine(state, engine)) {
            // The program is exiting: nobody else would stop this engine.
            engine_stop(*engine);
            return;
        }
        if (version >= 2) {
            state.engine_status.set(JsonValue{{"type", "ENGINE_READY"}});
        } else {
            state.engine_status.set(JsonValue{{"type", "ENGINE_OUTDATED"}, {"param", engine_outdated_text}});
        }
        // Lets go of this thread's handle, so that the slow steps below do not keep the engine
        // alive if a stop takes it out of the slot meanwhile.
        engine.reset();
        // Must come after the slot is filled: the hook receives just the App and has to find the
        // engine through it.
        if (auto register_all = current_register_all()) register_all(app);
        auto moh = load_moh_settings(state.data_dir / "moh.json", options.engine_folder);
        // Fetched again because the slot may have been emptied or refilled during the
        // registration. Without an engine the hold music is skipped, and a failed request does not
        // change the status.
        auto handle = engine_handle(state);
        if (moh && handle) (void)engine_request(**handle, "lvmohfile", moh->file, engine_command_timeout);
    }
    (void)emit_json(app, event::sip_event, JsonValue{{"class", "engine"}, {"type", "STATE"}});
}

// The old engine is stopped on the calling thread, and only the start is detached. start_mutex is
// not taken here: an engine that a parallel start stores after this point is stopped by the new
// start.
void restart_engine(App& app, AppState& state) {
    std::shared_ptr<Engine> old = state.engine.with([](EngineSlot& slot) { return std::move(slot.engine); });
    if (old) {
        engine_stop(*old);
        old.reset();
    }
    {
        std::lock_guard lock(restarts_mutex);
        // Counted before the thread exists; counting inside it would let the exit see zero while a
        // start is about to run.
        ++restarts_running;
    }
    try {
        std::thread([&app] {
            // An exception leaving a thread's function would end the program, and restart_finished
            // would be skipped, so it is swallowed here.
            try {
                start_engine(app);
            } catch (...) {
            }
            restart_finished();
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no start: the status stays as the stop left it.
        restart_finished();
    }
}

void stop_engine_for_exit(App& app) {
    // Comes first, because it marks the slot as shutting down: a start that gets start_mutex later
    // sees the mark and starts nothing.
    if (const auto engine = take_engine_for_exit(app.state())) engine_stop(*engine);
    // A start under way sees the exit when it finishes and stops its engine.
    { std::lock_guard wait_for_start(start_mutex); }
    // start_mutex alone is not enough, since a restart thread may have been launched without
    // having reached it yet. The counter covers that gap, and also keeps the App alive for the
    // reference those threads hold.
    std::unique_lock lock(restarts_mutex);
    restarts_done.wait(lock, [] { return restarts_running == 0; });
}

std::string engine_log(AppState& state) { return engine_log_tail(state.data_dir / "engine"); }

// restart_engine answers the page once the old engine has stopped and the new thread is launched;
// the outcome of the start reaches it later through the STATE event.
std::vector<CommandBinding> engine_link_commands() {
    return {
        bind_command<>("restart_engine",
                       [](App& app) -> CommandResult {
                           restart_engine(app, state_from_handle(app));
                           return reply_null();
                       }),
        bind_command<>("engine_log",
                       [](App& app) -> CommandResult { return reply_value(engine_log(state_from_handle(app))); }),
    };
}

}  // namespace solvani
