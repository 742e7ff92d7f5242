/*
 * Builds the Scenario that steers a run, either from built-in defaults or from a JSON file laid
 * over them. Small converters check one JSON value each and return it or an Italian message that
 * starts with the value's place in the file; map_of applies such a converter to the members of an
 * object. load_scenario picks a converter by key and stops at the first error, so a caller gets a
 * complete Scenario or a message, never a half-filled one.
 */
#include "scenario.hpp"

#include <fmt/format.h>

#include "json/json_text_reader.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "platform/engine_platform.hpp"
#include "platform/path_utf8.hpp"

namespace solvani::fake_engine {

namespace {

using Error = std::unexpected<std::string>;

// The stand-in lists devices of the platform's own driver, as the engine would.
JsonValue driver_list(const char* device) {
    // The result has the shape [{"driver": ..., "devices": ["default", device]}], a list holding a
    // single driver.
    return JsonValue::array(
        {JsonValue{{"driver", std::string(engine_audio_driver())}, {"devices", JsonValue::array({"default", device})}}});
}

std::expected<std::string, std::string> text_of(const JsonValue& v, std::string_view where) {
    if (!v.is_string()) return Error(fmt::format("{}: atteso un testo", where));
    return v.get<std::string>();
}

std::expected<std::uint32_t, std::string> u32_of(const JsonValue& v, std::string_view where) {
    // The limit is tested on the 64-bit value before narrowing, so 4294967296 is refused and does
    // not wrap to 0.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > UINT32_MAX) {
        return Error(fmt::format("{}: atteso un intero non negativo", where));
    }
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

std::expected<bool, std::string> bool_of(const JsonValue& v, std::string_view where) {
    if (!v.is_boolean()) return Error(fmt::format("{}: atteso un booleano", where));
    return v.get<bool>();
}

// `each` is a converter such as text_of or steps_of, called with the member and its place; its
// value type must convert to T. The first member that fails ends the conversion, and an empty
// object gives an empty map.
template <class T, class F>
std::expected<std::map<std::string, T>, std::string> map_of(const JsonValue& v, std::string_view where, F each) {
    if (!v.is_object()) return Error(fmt::format("{}: atteso un oggetto", where));
    std::map<std::string, T> out;
    for (const auto& [k, item] : v.items()) {
        // The member's key is added to the place, so a bad entry "x" in delay_ms is reported under
        // "delay_ms.x".
        auto got = each(item, fmt::format("{}.{}", where, k));
        if (!got) return Error(got.error());
        out.emplace(k, *got);
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> texts_of(const JsonValue& v, std::string_view where) {
    if (!v.is_array()) return Error(fmt::format("{}: attesa una lista", where));
    std::vector<std::string> out;
    for (const auto& item : v) {
        // Items are reported under the place of the whole list, without their index.
        auto got = text_of(item, where);
        if (!got) return Error(got.error());
        out.push_back(*got);
    }
    return out;
}

// Reads the steps in list order, which matters because each delay counts from the step before.
// Only "type" is required; its text is not compared with known event names here, and other members
// of a step are ignored.
std::expected<std::vector<CallStep>, std::string> steps_of(const JsonValue& v, std::string_view where) {
    if (!v.is_array()) return Error(fmt::format("{}: attesa una lista", where));
    std::vector<CallStep> out;
    for (const auto& item : v) {
        if (!item.is_object() || !item.contains("type")) {
            return Error(fmt::format("{}: ogni passo vuole \"type\"", where));
        }
        // A fresh step for each item keeps an omitted "param" empty and an omitted "after_ms" at
        // 0, with nothing carried over from the previous one.
        CallStep step;
        auto type = text_of(item["type"], where);
        if (!type) return Error(type.error());
        step.type = *type;
        if (item.contains("param")) {
            auto param = text_of(item["param"], where);
            if (!param) return Error(param.error());
            step.param = *param;
        }
        if (item.contains("after_ms")) {
            auto after = u32_of(item["after_ms"], where);
            if (!after) return Error(after.error());
            step.after_ms = *after;
        }
        out.push_back(std::move(step));
    }
    return out;
}

}  // namespace

// The device ids in the listing and in the log lines are the same texts and have to be changed
// together.
Scenario default_scenario() {
    Scenario s;
    s.devices = JsonValue{{"play", driver_list("{0.0.0.00000000}.{fake-play-1}")},
                          {"src", driver_list("{0.0.1.00000000}.{fake-src-1}")}};
    const std::string driver(engine_audio_driver());
    s.device_lines = {
        driver + "/device/play: Altoparlanti (dispositivo di prova) ({0.0.0.00000000}.{fake-play-1})",
        driver + "/device/src: Microfono (dispositivo di prova) ({0.0.1.00000000}.{fake-src-1})",
    };
    // Delays add up: the call rings after 100 ms and is established 1000 ms later, 1100 ms from
    // the start.
    s.outgoing = {{"CALL_RINGING", "", 100}, {"CALL_ESTABLISHED", "", 1000}};
    return s;
}

// Read and parse errors carry the file's path, while errors in a value carry its key. An unknown
// key is an error too, so a misspelled one cannot pass unnoticed as a default.
std::expected<Scenario, std::string> load_scenario(const std::filesystem::path& file) {
    auto bytes = read_file(file);
    if (!bytes) return Error(fmt::format("{}: {}", path_utf8(file), describe_error(bytes.error())));
    auto parsed = parse_json_value(*bytes);
    if (!parsed) return Error(fmt::format("{}: {}", path_utf8(file), parsed.error().message));
    const JsonValue& root = *parsed;
    if (!root.is_object()) return Error("il file deve contenere un oggetto");

    // A key that is present replaces its default whole, without merging: "outgoing": [] leaves a
    // call with no steps at all.
    Scenario s = default_scenario();
    for (const auto& [key, v] : root.items()) {
        std::expected<void, std::string> ok;
        // Moves a converted value into its field or records the error in `ok`. Being generic, it
        // serves fields of different types, as long as the converter's value can be assigned to
        // the field.
        auto take = [&](auto got, auto& into) {
            if (!got) ok = Error(got.error());
            else into = std::move(*got);
        };
        if (key == "version") take(text_of(v, key), s.version);
        else if (key == "listen") take(bool_of(v, key), s.listen);
        else if (key == "exit_at_once") take(bool_of(v, key), s.exit_at_once);
        else if (key == "ignore_quit") take(bool_of(v, key), s.ignore_quit);
        else if (key == "refuse") take(map_of<std::string>(v, key, text_of), s.refuse);
        else if (key == "delay_ms") take(map_of<std::uint32_t>(v, key, u32_of), s.delay_ms);
        else if (key == "unanswered") {
            // Converted by hand because the field is a set while texts_of returns a vector; a
            // command listed twice is kept once.
            auto got = texts_of(v, key);
            if (!got) ok = Error(got.error());
            else s.unanswered = {got->begin(), got->end()};
        } else if (key == "devices") s.devices = v;
        else if (key == "device_lines") take(texts_of(v, key), s.device_lines);
        else if (key == "ext_states") take(map_of<std::string>(v, key, text_of), s.ext_states);
        else if (key == "refuse_accounts") take(map_of<std::string>(v, key, text_of), s.refuse_accounts);
        else if (key == "silent_registration") take(bool_of(v, key), s.silent_registration);
        else if (key == "outgoing") take(steps_of(v, key), s.outgoing);
        else if (key == "outgoing_by_target") take(map_of<std::vector<CallStep>>(v, key, steps_of), s.outgoing_by_target);
        else if (key == "transfer_fails") take(text_of(v, key), s.transfer_fails);
        else if (key == "stop_reading_after") take(text_of(v, key), s.stop_reading_after);
        else return Error(fmt::format("chiave sconosciuta: {}", key));
        // `ok` starts as success for each key, so this one test covers all the branches above.
        // "devices" is stored as given and cannot fail here.
        if (!ok) return Error(ok.error());
    }
    return s;
}

}  // namespace solvani::fake_engine
