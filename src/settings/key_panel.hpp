#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json/json_record.hpp"
#include "platform/data_file.hpp"

namespace solvani {

// What touching a programmed key does while a call is connected.
enum class DuringCall { Blind, Consult };

// One programmed position of the panel.
struct SpeedKey {
    std::string label;
    std::string number;
};

// The positions of the panel in order; a blank position holds no value.
using SpeedKeys = std::vector<std::optional<SpeedKey>>;

// Appends n positions (n - 1 copies of `value`, then `value` itself),
// reserving room for them at once; n = 0 appends nothing.
void speed_keys_fill(SpeedKeys& keys, std::size_t n, std::optional<SpeedKey> value);

// n blank positions.
[[nodiscard]] SpeedKeys blank_speed_keys(std::size_t n);

// The user's bank of speed keys. A record read from JSON may have any count
// and any number of positions; the storing commands and the start-up load
// make them agree.
struct KeyPanel {
    std::uint64_t count = 16;
    SpeedKeys keys = blank_speed_keys(16);
    DuringCall during_call = DuringCall::Blind;
    std::string pickup_prefix = "**";
    bool side = false;
};

template <>
struct EnumNames<DuringCall> {
    static constexpr std::string_view name = "DuringCall";
    static constexpr std::array<std::string_view, 2> names{"blind", "consult"};
};

template <>
struct RecordTraits<SpeedKey> {
    static constexpr std::string_view name = "SpeedKey";
    static constexpr std::size_t min_elements = 2;
    static constexpr auto fields =
        std::make_tuple(json_default("label", &SpeedKey::label), json_required("number", &SpeedKey::number));
};

template <>
struct RecordTraits<KeyPanel> {
    static constexpr std::string_view name = "KeyPanel";
    static constexpr std::size_t min_elements = 0;
    static constexpr auto fields = std::make_tuple(
        json_default("count", &KeyPanel::count), json_default("keys", &KeyPanel::keys),
        json_default("during_call", &KeyPanel::during_call), json_default("pickup_prefix", &KeyPanel::pickup_prefix),
        json_default("side", &KeyPanel::side));
};

inline constexpr std::string_view key_panel_file = "keys.json";

// The panel sizes the storing commands accept: 8, 16, 32, 64 and 128.
[[nodiscard]] bool is_key_panel_count(std::uint64_t count);

[[nodiscard]] JsonResult<KeyPanel> key_panel_from_json(std::string_view text);
[[nodiscard]] JsonResult<KeyPanel> key_panel_from_value(const JsonValue& value);
// Writes the panel at the writer's current depth (keys.json, the backup).
void key_panel_to_json_pretty(const KeyPanel& panel, JsonWriter& writer);
// The get_keys and save_keys reply.
[[nodiscard]] std::string key_panel_reply_to_json(const KeyPanel& panel);

inline constexpr std::size_t key_label_limit = 24;    // characters
inline constexpr std::size_t key_number_limit = 64;   // bytes
inline constexpr std::size_t pickup_prefix_limit = 6;  // bytes

// The check every panel passes before it is stored (the page's and a
// backup's): the count, no programmed key beyond it, the positions cut or
// padded to `count`, labels and numbers trimmed (a number left empty blanks
// its position), their limits and characters, then the pickup code. The
// panel is changed in place; on failure (its text) the caller drops it.
[[nodiscard]] std::expected<void, std::string> validate_key_panel(KeyPanel& panel);

// Makes a stored panel usable: a count that is no panel size is derived from
// the last programmed position (16, 32, 64 or 128), then the positions are
// padded with blanks or cut to exactly `count`.
void reconcile_key_panel(KeyPanel& panel);

// The panel as the application state holds it, with its file.
struct KeyPanelStore {
    DataFile file;
    KeyPanel panel;
};

// keys.json of the data folder at start-up, reconciled; missing, unreadable
// or refused gives the default panel.
[[nodiscard]] KeyPanelStore load_key_panel(const std::filesystem::path& data_dir);
// Replaces keys.json with store.panel.
[[nodiscard]] std::expected<void, std::error_code> save_key_panel(KeyPanelStore& store);

}  // namespace solvani
