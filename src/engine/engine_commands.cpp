/*
 * Turns typed calls into the engine's text commands and its text replies back into numbers, device
 * lists or errors. Each command goes through engine_request, which reports a refusal as a
 * successful Response with ok false; each function here then decides whether that refusal becomes
 * an error, a default value or is passed on. The device notation is built from an EngineAudio,
 * whose stored ids are filtered when read from the locked settings. Device names come from another
 * path, the engine's log file, and need no running engine.
 */
#include "engine/engine_commands.hpp"

#include <algorithm>
#include <charconv>

#include "json/json_writer.hpp"
#include "platform/atomic_file.hpp"
#include "text/split.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

// A plain unsigned 32-bit decimal number, nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end must be reached as well: "12ab" parses as 12 but stops early and is rejected.
    // "4294967296" overflows, "-1" has a sign, and blanks are not skipped, so callers trim first.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// An empty stored id means the default device; left empty, it would produce a specification with
// nothing after the driver.
std::string device_or_default(const std::string& device) { return device.empty() ? "default" : device; }

}  // namespace

// The result is a view into `text`, so the reply it came from must outlive it.
std::string_view trim_engine_data(std::string_view text) { return trim_white_space(text); }

EngineAudio engine_audio_default() { return EngineAudio{}; }

EngineAudio engine_audio_config(const Locked<AudioSettings>& audio) {
    EngineAudio out = engine_audio_default();
    audio.with([&](const AudioSettings& s) {
        // audio.json is outside input: an id that could break the engine's
        // request stays out of it.
        if (is_audio_device_id(s.input)) out.input = s.input;
        // Each id is checked by itself, so a bad input id does not cost the user a good output
        // choice.
        if (is_audio_device_id(s.output)) out.output = s.output;
        out.echo_cancel = s.echo_cancel;
    });
    return out;
}

// With driver "wasapi" and no chosen output this gives "lvaec,wasapi/default" with cancellation
// and "lvaec,gain:wasapi/default" without. Playback passes through lvaec in both cases.
std::string player_device_spec(const EngineAudio& audio) {
    const std::string device = device_or_default(audio.output);
    if (audio.echo_cancel) return "lvaec," + audio.driver + "/" + device;
    return "lvaec,gain:" + audio.driver + "/" + device;
}

// Unlike playback, capture leaves lvaec out when cancellation is off: "lvaec,wasapi/default"
// becomes "wasapi,default", with a comma instead of a slash after the driver.
std::string source_device_spec(const EngineAudio& audio) {
    const std::string device = device_or_default(audio.input);
    if (audio.echo_cancel) return "lvaec," + audio.driver + "/" + device;
    return audio.driver + "," + device;
}

std::expected<Response, EngineError> engine_set_hold(Engine& engine, std::string_view call_id, bool on,
                                                     std::chrono::milliseconds timeout) {
    const std::string params = std::string(call_id) + (on ? " on" : " off");
    return engine_request(engine, "lvhold", params, timeout);
}

std::expected<std::uint32_t, EngineError> engine_set_volume(Engine& engine, std::uint32_t percent,
                                                            std::chrono::milliseconds timeout) {
    // Capped at 400 before sending, so 1000 goes out as "400". The caller should use the returned
    // number, which is the engine's own answer and may differ from the one asked for.
    auto r = engine_request(engine, "lvvolume", std::to_string(std::min<std::uint32_t>(percent, 400)), timeout);
    if (!r) return std::unexpected(r.error());
    const std::string_view data = trim_engine_data(r->data);
    if (!r->ok) return std::unexpected(EngineError::refused("il motore non ha cambiato il volume: " + std::string(data)));
    if (auto v = parse_u32(data)) return *v;
    return std::unexpected(EngineError::refused("volume non valido dal motore: «" + std::string(data) + "»"));
}

// Both values are written as JSON strings, so quotes or backslashes in a password cannot break the
// parameters. No password is sent as an empty one, and the engine sees no difference between the
// two.
std::expected<Response, EngineError> engine_add_account(Engine& engine, std::string_view line,
                                                        std::optional<std::string_view> password,
                                                        std::chrono::milliseconds timeout) {
    std::string params = "{\"line\":";
    append_json_string(params, line);
    params += ",\"password\":";
    append_json_string(params, password.value_or(""));
    params += '}';
    return engine_request(engine, "lvua", params, timeout);
}

std::expected<std::uint32_t, EngineError> engine_version(Engine& engine, std::chrono::milliseconds timeout) {
    auto r = engine_request(engine, "lvversion", std::nullopt, timeout);
    if (!r) return std::unexpected(r.error());
    // A refusal counts as version 0, while a request that failed stays an error, so callers can
    // still tell an old engine from a lost connection.
    if (!r->ok) return 0U;
    return parse_u32(trim_engine_data(r->data)).value_or(0U);
}

std::expected<Response, EngineError> engine_watch(Engine& engine, std::span<const std::string> uris,
                                                  std::chrono::milliseconds timeout) {
    // Reported as accepted without asking the engine, so this success does not show that the
    // engine is alive.
    if (uris.empty()) return Response{true, {}};
    std::string params;
    for (const auto& u : uris) {
        // The blank goes in before each address except the first, giving "a b c" with none at
        // either end.
        if (!params.empty()) params += ' ';
        params += u;
    }
    return engine_request(engine, "lvwatch", params, timeout);
}

std::expected<EngineDevices, EngineError> engine_devices(Engine& engine, std::chrono::milliseconds timeout) {
    auto r = engine_request(engine, "lvdevices", std::nullopt, timeout);
    if (!r) return std::unexpected(r.error());
    if (!r->ok) return std::unexpected(EngineError::bad_response());
    auto devices = engine_devices_from_json(r->data);
    if (!devices) return std::unexpected(EngineError::bad_response());
    return std::move(*devices);
}

std::expected<void, EngineError> engine_select_audio(Engine& engine, const EngineAudio& audio,
                                                     std::chrono::milliseconds timeout) {
    // "default" sends nothing and leaves the engine's present device in place. The requests run
    // one after the other, so the whole call can take twice `timeout`, and a failure here means
    // the output is not attempted.
    if (audio.input != "default") {
        if (auto r = engine_request(engine, "ausrc", source_device_spec(audio), timeout); !r) {
            return std::unexpected(r.error());
        }
    }
    if (audio.output != "default") {
        if (auto r = engine_request(engine, "auplay", player_device_spec(audio), timeout); !r) {
            return std::unexpected(r.error());
        }
    }
    return {};
}

// Asks about the process, not the connection: an engine that hangs without answering still counts
// as running.
bool engine_is_running(Engine& engine) { return engine.process_running(); }

std::unordered_map<std::string, std::string> engine_log_devices(const Engine& engine) {
    return engine_log_devices_in(engine.folder());
}

std::unordered_map<std::string, std::string> engine_log_devices_in(const std::filesystem::path& engine_folder) {
    std::unordered_map<std::string, std::string> names;
    auto text = read_file(engine_folder / "engine.log");
    if (!text || !is_valid_utf8(*text)) return names;
    const std::string driver(engine_audio_driver());
    const std::string prefixes[] = {driver + "/device/play: ", driver + "/device/src: "};
    // WASAPI ids are braced GUID paths; an ALSA device is a plain PCM name.
    const std::string_view opening = driver == "wasapi" ? " ({" : " (";
    for (const std::string_view line : split_lines(*text)) {
        for (const auto& prefix : prefixes) {
            if (!line.starts_with(prefix)) continue;
            std::string_view rest = line.substr(prefix.size());
            // Only the end is trimmed: a name may start with a blank.
            rest = trim_white_space_end(rest);
            // The last opening is searched for, because a name may contain brackets itself:
            // "Speakers (USB) (hw:1)" gives the name "Speakers (USB)" and the id "hw:1".
            const auto cut = rest.rfind(opening);
            if (!rest.ends_with(')') || cut == std::string_view::npos) break;
            const std::string_view name = rest.substr(0, cut);
            // Skips the blank and the bracket and drops the closing one. In "Mic ({0.0})" the cut
            // is 3 and the size 11, so 5 characters from position 5 give "{0.0}", braces included.
            const std::string_view id = rest.substr(cut + 2, rest.size() - (cut + 2) - 1);
            // Copied into strings because the views point into the log text, which ends with this
            // function. A device logged again replaces its earlier name, so the latest line wins.
            names[std::string(id)] = std::string(name);
            break;
        }
    }
    return names;
}

}  // namespace solvani
