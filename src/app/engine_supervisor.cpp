#include "app/engine_supervisor.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/events.hpp"
#include "engine/engine_commands.hpp"
#include "engine/engine_slot.hpp"
#include "engine/engine_start.hpp"
#include "engine/engine_stop.hpp"
#include "platform/resource_path.hpp"
#include "telephony/account_registration.hpp"
#include "telephony/engine_events.hpp"
#include "telephony/moh_commands.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

namespace {

EngineEventHandler handler_for(App& app) {
    return [&ctx = app.telephony()](const JsonValue& event, const EngineEventSource& source) {
        on_engine_event(ctx, event, source);
    };
}

// Resolves a file shipped with the program; nothing when the program's
// resources cannot be located.
std::optional<std::filesystem::path> resource(const App& app, std::string_view name) {
    if (app.resource_dir().empty()) return std::nullopt;
    return simplify_resource_path(app.resource_dir() / std::filesystem::path(name));
}

// A thread's start counted by the supervisor ends, whatever its body does.
struct StartCount {
    explicit StartCount(EngineSupervisor& s) : supervisor(s) {}
    EngineSupervisor& supervisor;
    StartCount(const StartCount&) = delete;
    StartCount& operator=(const StartCount&) = delete;
    ~StartCount() { supervisor.start_finished(); }
};

}  // namespace

bool EngineSupervisor::register_start() {
    std::lock_guard lock(starts_mutex_);
    if (exiting_) return false;
    ++starts_running_;
    return true;
}

void EngineSupervisor::start_finished() {
    std::lock_guard lock(starts_mutex_);
    --starts_running_;
    starts_done_.notify_all();
}

void EngineSupervisor::begin_exit() {
    {
        std::lock_guard lock(starts_mutex_);
        exiting_ = true;
    }
    exit_.request_stop();
}

void EngineSupervisor::wait_for_starts() {
    std::unique_lock lock(starts_mutex_);
    starts_done_.wait(lock, [this] { return starts_running_ == 0; });
}

void start_engine(App& app) {
    AppState& state = app.state();
    EngineSupervisor& supervisor = app.engine_supervisor();
    const std::stop_token stop = supervisor.exit_token();
    std::lock_guard serial(supervisor.start_lock());
    if (stop.stop_requested()) return;

    // An engine stored by a start that finished while this one waited is
    // stopped first, so that two engines never run on the same folder.
    bool exiting = false;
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
    options.audio = engine_audio_config(state.audio);
    options.volume = state.audio.with([](const AudioSettings& s) { return s.volume; });
    options.ca_bundle_source = resource(app, "resources/cacert.pem");
    options.sounds_folder = resource(app, "resources/sounds");
    options.hold_music_source = resource(app, default_moh_resource);

    state.ext_watch.with([](ExtWatch& w) {
        w.watched.clear();
        w.states.clear();
    });

    auto spawned = spawn_engine(options, handler_for(app), app.threads(), stop);
    if (!spawned) {
        if (stop.stop_requested()) return;
        state.engine_status.set(JsonValue{{"type", "ENGINE_FAILED"}, {"param", spawned.error().text()}});
    } else {
        std::shared_ptr<Engine> engine = std::move(*spawned);
        std::uint32_t version = 0;
        {
            // The exit ends the question at once.
            std::stop_callback on_stop(stop, [e = engine.get()] { e->shutdown_connection(); });
            version = engine_version(*engine, engine_command_timeout).value_or(0U);
        }
        if (stop.stop_requested() || !store_started_engine(state.engine, engine)) {
            // The program is exiting: nobody else would stop this engine.
            if (stop.stop_requested()) {
                engine.reset();  // killed at once
            } else {
                engine_stop(*engine);
            }
            return;
        }
        if (version >= 2) {
            state.engine_status.set(JsonValue{{"type", "ENGINE_READY"}});
        } else {
            state.engine_status.set(JsonValue{{"type", "ENGINE_OUTDATED"}, {"param", engine_outdated_text}});
        }
        engine.reset();
        // A refused account shows in its registration row; the start goes on.
        (void)engine_register_all(app.telephony());
        if (stop.stop_requested()) return;
        offer_installed_moh(app.telephony());
    }
    (void)emit_json(app, event::sip_event, JsonValue{{"class", "engine"}, {"type", "STATE"}});
}

std::expected<void, std::string> begin_engine_start(App& app) {
    EngineSupervisor& supervisor = app.engine_supervisor();
    if (!supervisor.register_start()) return std::unexpected(std::string("the program is closing"));
    auto started = app.threads().spawn("engine-start", [&app] {
        StartCount counted{app.engine_supervisor()};
        start_engine(app);
    });
    if (!started) supervisor.start_finished();
    return started;
}

void restart_engine(App& app) {
    EngineSupervisor& supervisor = app.engine_supervisor();
    // Counted before anything happens, so that an exit meanwhile waits for it.
    if (!supervisor.register_start()) return;
    StartCount counted{supervisor};
    AppState& state = app.state();
    std::shared_ptr<Engine> old = state.engine.with([](EngineSlot& slot) { return std::move(slot.engine); });
    if (old) {
        engine_stop(*old);
        old.reset();
    }
    // No thread, no start: the status stays as the stop left it.
    (void)begin_engine_start(app);
}

void stop_engine_for_exit(App& app) {
    EngineSupervisor& supervisor = app.engine_supervisor();
    supervisor.begin_exit();
    if (const auto engine = take_engine_for_exit(app.state().engine)) engine_stop(*engine);
    // A start under way sees the exit at its next step and stops its engine.
    { std::lock_guard wait_for_start(supervisor.start_lock()); }
    supervisor.wait_for_starts();
}

std::string engine_log(AppState& state) { return engine_log_tail(state.data_dir / "engine"); }

std::vector<CommandBinding> engine_link_commands() {
    return {
        bind_command<>("restart_engine",
                       [](App& app) -> CommandResult {
                           restart_engine(app);
                           return reply_null();
                       }),
        bind_command<>("engine_log",
                       [](App& app) -> CommandResult { return reply_value(engine_log(state_from_handle(app))); }),
    };
}

}  // namespace solvani
