/*
 * Brings up the engine process and returns a connected, authenticated Engine. spawn_engine fills
 * the engine folder, starts the child, connects to it, checks that the child owns the far end, and
 * only then sends the key over the connection and selects the audio devices. The config file must
 * be written before the child starts, as it carries the port to listen on. Until open_engine_link
 * takes over the connection and the process, a child that still runs is ended by end_process;
 * afterwards the local fail cleans up through the Engine.
 */
#include "engine/engine_start.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "platform/engine_platform.hpp"
#include "platform/path_utf8.hpp"
#include "platform/random.hpp"
#include "platform/socket.hpp"
#include "text/split.hpp"

namespace solvani {

namespace {

using namespace std::chrono_literals;

// One turn of the connect loop takes about 0.4 s at most, this attempt plus the pause, which is
// also how late a stop can be noticed there.
constexpr auto kConnectAttempt = 300ms;
constexpr auto kConnectPause = 100ms;
// How long the engine may take to accept the connection before we can tell
// whose socket it is.
constexpr auto kPeerCheckDeadline = 3s;
constexpr auto kPeerCheckPause = 10ms;

EngineError io_error(const std::error_code& ec) { return EngineError::io(describe_error(ec)); }

// Waits after the kill so that the child has ended before the caller returns its error.
void end_process(Process& p) {
    (void)p.kill();
    (void)p.wait();
}

// Whether the connection's far end belongs to the engine we started: waits
// until the engine has accepted it, as long as the engine runs.
bool peer_is_child(const TcpStream& conn, Process& child, const std::stop_token& stop) {
    const auto deadline = std::chrono::steady_clock::now() + kPeerCheckDeadline;
    for (;;) {
        // A failed lookup counts as "not yet", like an owner that is not the child: both are tried
        // again until the child ends, a stop is requested or the deadline passes.
        auto owned = loopback_peer_owned_by(conn, child.pid());
        if (owned && *owned) return true;
        auto ended = child.try_wait();
        if (ended && *ended) return false;
        if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPeerCheckPause);
    }
}

// An engine that ends before it listens says why in its log, on a line
// "solvani: {reason}: il motore termina"; the last such reason, if any.
std::optional<std::string> end_reason(const std::filesystem::path& log) {
    auto text = read_file(log);
    if (!text) return std::nullopt;
    std::optional<std::string> reason;
    constexpr std::string_view head = "solvani: ";
    constexpr std::string_view tail = ": il motore termina";
    for (const std::string_view line : split_lines(*text)) {
        const auto at = line.find(head);
        // The line must be longer than both marks together, or the unsigned length below would
        // wrap. In "solvani: il motore termina" the marks share ": ", so its 26 bytes fall short
        // of 9 + 19 and it is skipped, as is an empty reason.
        if (at == std::string_view::npos || !line.ends_with(tail) || line.size() <= at + head.size() + tail.size()) {
            continue;
        }
        // For "solvani: no port: il motore termina", 35 - 0 - 9 - 19 leaves the 7 bytes of "no
        // port". A later match replaces this one.
        reason = std::string(line.substr(at + head.size(), line.size() - at - head.size() - tail.size()));
    }
    return reason;
}

// Call it only once the child has ended: without a reason in the log the error falls back to
// NotResponding.
EngineError ended_early(const std::filesystem::path& folder) {
    auto reason = end_reason(folder / "engine.log");
    return reason ? EngineError::ended(std::move(*reason)) : EngineError::not_responding();
}

// Copies a shipped file into the engine folder; false when that fails.
bool copy_into(const std::optional<std::filesystem::path>& source, const std::filesystem::path& target) {
    if (!source) return false;
    std::error_code ec;
    // Overwriting lets a new start replace the copy of an earlier one, and the error code turns a
    // failed copy into false instead of an exception.
    std::filesystem::copy_file(*source, target, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

}  // namespace

// Builds the text in memory, one "key, tab, value" line per setting; a key such as "module" may be
// repeated.
std::string engine_config_text(const EngineOptions& o, std::uint16_t control_port, bool with_ca_bundle) {
    std::string out;
    auto line = [&](std::string_view key, std::string_view value) {
        out.append(key);
        out += '\t';
        out.append(value);
        out += '\n';
    };
    // The file names the default devices whatever the options say; spawn_engine selects the wanted
    // ones by command once the engine has authenticated it.
    EngineAudio defaults = o.audio;
    defaults.input = "default";
    defaults.output = "default";
    if (auto modules = engine_module_folder(o.executable)) line("module_path", path_utf8(*modules));
    line("sip_transports", "udp,tcp");
    if (with_ca_bundle) line("sip_cafile", "cacert.pem");
    line("sip_verify_server", "yes");
    line("call_max_calls", "4");
    line("call_hold_other_calls", "no");
    line("call_accept", "no");
    line("audio_player", player_device_spec(defaults));
    line("audio_source", source_device_spec(defaults));
    line("audio_alert", o.audio.driver + ",default");
    line("ausrc_srate", "16000");
    line("auplay_srate", "16000");
    line("ausrc_channels", "1");
    line("auplay_channels", "1");
    line("ausrc_format", "s16");
    line("auplay_format", "s16");
    line("audio_buffer", "20-160");
    line("audio_telev_pt", "101");
    line("audio_jitter_buffer_type", "adaptive");
    line("audio_jitter_buffer_ms", "60-300");
    line("opus_bitrate", "32000");
    line("lvaec_tail_ms", "300");
    // Capped at 400: a volume of 250 is written as it is, 500 becomes 400.
    line("lvaec_volume", std::to_string(std::min<std::uint32_t>(o.volume, 400)));
    line("module", o.audio.driver + ".so");
    for (const char* m :
         {"lvaec.so", "g711.so", "opus.so", "uuid.so", "stun.so", "ice.so", "srtp.so", "dtls_srtp.so"}) {
        line("module", m);
    }
    line("module_app", "menu.so");
    line("module_app", "solvani.so");
    line("solvani_listen", "127.0.0.1:" + std::to_string(control_port));
    line("solvani_auth_timeout", std::to_string(o.auth_timeout));
    line("solvani_moh", "moh.wav");
    return out;
}

std::filesystem::path engine_executable() {
    std::filesystem::path exe;
    if (auto from_env = environment_path("SOLVANI_BARESIP")) {
        exe = *from_env;
    } else if (auto self = current_executable_path()) {
        exe = self->parent_path() / engine_executable_name;
    } else {
        exe = engine_executable_name;
    }
    if (exe.is_relative()) {
        std::error_code ec;
        auto abs = std::filesystem::absolute(exe, ec);
        // If the path cannot be made absolute, the relative one is returned unchanged.
        if (!ec) exe = abs;
    }
    return exe;
}

std::expected<std::unique_ptr<Engine>, EngineError> spawn_engine(const EngineOptions& options,
                                                                 EngineEventHandler on_event, OwnedThreads& threads,
                                                                 std::stop_token stop) {
    const auto& folder = options.engine_folder;
    std::error_code ec;
    // An error during the lookup also gives false, so a path that cannot be examined is reported
    // as missing too.
    if (!std::filesystem::is_regular_file(options.executable, ec)) {
        return std::unexpected(EngineError::binary_missing(path_utf8(options.executable)));
    }
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error(ec));

    std::uint16_t port = 0;
    {
        // Binding to port 0 lets the system pick a free port. The listener closes at the end of
        // this block so that the engine can bind the same port; another process could take it in
        // between, which is why the peer is checked after connecting.
        auto listener = TcpListener::bind_loopback(0);
        if (!listener) return std::unexpected(io_error(listener.error()));
        port = listener->port();
    }
    auto key = random_hex(32);
    if (!key) return std::unexpected(io_error(key.error()));

    // A bundle that could not be copied must not be named: the engine would
    // refuse every TLS account over a missing file.
    const bool with_ca_bundle = copy_into(options.ca_bundle_source, folder / "cacert.pem");
    (void)copy_into(options.hold_music_source, folder / "moh.wav");
    if (auto w = write_file_atomic(folder / "config", engine_config_text(options, port, with_ca_bundle)); !w) {
        return std::unexpected(io_error(w.error()));
    }
    if (auto w = write_file_atomic(folder / "accounts", ""); !w) return std::unexpected(io_error(w.error()));
    // Emptied so that ended_early cannot quote a reason left by an earlier run.
    if (auto w = write_file_atomic(folder / "engine.log", ""); !w) return std::unexpected(io_error(w.error()));
    // The last exit at which there is no process to end yet.
    if (stop.stop_requested()) return std::unexpected(EngineError::stopped());

    ProcessSpec spec;
    spec.program = options.executable;
    spec.args = {"-f", path_utf8(folder), "-c", "-a", options.user_agent};
    if (options.sounds_folder) {
        spec.args.push_back("-p");
        spec.args.push_back(path_utf8(*options.sounds_folder));
    }
    spec.working_dir = folder;
    // Passed through the environment, so the key stands neither in the arguments nor in the config
    // file.
    spec.extra_env = {{"SOLVANI_CTRL_KEY", *key}};
    spec.output_file = folder / "engine.log";
    auto child = spawn_process(spec);
    if (!child) return std::unexpected(io_error(child.error()));

    const auto deadline = std::chrono::steady_clock::now() + options.connect_deadline;
    std::optional<TcpStream> conn;
    for (;;) {
        auto c = connect_loopback(port, kConnectAttempt);
        if (c) {
            conn = std::move(*c);
            break;
        }
        if (stop.stop_requested()) {
            end_process(*child);
            return std::unexpected(EngineError::stopped());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            end_process(*child);
            return std::unexpected(EngineError::not_responding());
        }
        // The child has already ended here, so there is nothing to kill and its log can be read
        // for the reason.
        if (auto ended = child->try_wait(); ended && *ended) return std::unexpected(ended_early(folder));
        std::this_thread::sleep_for(kConnectPause);
    }
    // The key goes only to the engine we started, not to whoever else may
    // have taken the port meanwhile.
    if (!peer_is_child(*conn, *child, stop)) {
        end_process(*child);
        // peer_is_child also returns false on a stop, so the token is asked again to pick the
        // right error.
        return std::unexpected(stop.stop_requested() ? EngineError::stopped() : EngineError::auth_failed());
    }

    // The link takes over both the connection and the process, so end_process must not be used on
    // the child after this.
    auto engine = open_engine_link(std::move(*conn), std::move(*child), folder, std::move(on_event), threads, *key);
    if (!engine) return std::unexpected(engine.error());  // the child went down with the link
    // From here a stop ends the request under way at once: its connection goes.
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
    // The callback holds a raw pointer, so it must be removed before the Engine is destroyed or
    // handed to the caller. If a stop was already requested, it runs right here.
    on_stop.emplace(stop, [e = engine->get()] { e->shutdown_connection(); });
    auto fail = [&](EngineError e) -> std::expected<std::unique_ptr<Engine>, EngineError> {
        // This comes first because destroying the callback waits for one running on another
        // thread, which still uses the Engine. The connection then goes down before the wait for
        // the reader, and the Engine is destroyed last.
        on_stop.reset();
        (*engine)->shutdown_connection();
        (*engine)->wait_reader_ended();
        engine->reset();  // kills the process
        // A stop makes the request under way fail with some other error, so Stopped takes its
        // place.
        return std::unexpected(stop.stop_requested() ? EngineError::stopped() : std::move(e));
    };

    // The first request on the link; no reply and a refusal both end as AuthFailed.
    auto auth = engine_request(**engine, "auth", *key, options.start_reply_timeout);
    if (!auth || !auth->ok) return fail(EngineError::auth_failed());
    if (auto audio = engine_select_audio(**engine, options.audio, options.start_reply_timeout); !audio) {
        return fail(audio.error());
    }
    on_stop.reset();
    // Checked after the callback is gone: a stop that has already shut the connection down is
    // noticed here, so no Engine with a dead connection is returned as a success.
    if (stop.stop_requested()) return fail(EngineError::stopped());
    return std::move(*engine);
}

}  // namespace solvani
