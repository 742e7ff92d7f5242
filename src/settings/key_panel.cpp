/*
 * Checks, repairs, loads and saves the panel of speed keys, so that a panel accepted here has
 * exactly `count` positions. A panel about to be stored goes through validate_key_panel, which
 * refuses what does not fit; one read from disk goes through reconcile_key_panel, which refuses
 * nothing and adjusts the panel instead. The store carries the DataFile used for loading along
 * with the panel, and saving writes through that same object.
 */
#include "settings/key_panel.hpp"

#include <utility>

#include <fmt/format.h>

#include "text/engine_value.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

using Refusal = std::unexpected<std::string>;

// A number is dialled and watched: nothing that could end or bend the
// engine's parameter or the SIP address.
bool is_key_number(std::string_view number) {
    if (number.size() > key_number_limit || has_control_character(number)) return false;
    return number.find_first_of("\";<>") == std::string_view::npos;
}

// An empty code passes, since there is no character in it to object to.
bool is_pickup_prefix(std::string_view code) {
    return code.size() <= pickup_prefix_limit && code.find_first_not_of("0123456789*#") == std::string_view::npos;
}

// Exactly `count` positions: blanks added, or the last ones cut.
void fit_to_count(KeyPanel& panel) {
    const auto count = static_cast<std::size_t>(panel.count);
    if (panel.keys.size() < count) {
        speed_keys_fill(panel.keys, count - panel.keys.size(), std::nullopt);
    } else {
        panel.keys.resize(count);
    }
}

}  // namespace

void speed_keys_fill(SpeedKeys& keys, std::size_t n, std::optional<SpeedKey> value) {
    // Without this return, n - 1 below would wrap round to the largest size.
    if (n == 0) return;
    keys.reserve(keys.size() + n);
    keys.insert(keys.end(), n - 1, value);
    keys.push_back(std::move(value));
}

SpeedKeys blank_speed_keys(std::size_t n) {
    SpeedKeys keys;
    keys.reserve(n);
    speed_keys_fill(keys, n, std::nullopt);
    return keys;
}

bool is_key_panel_count(std::uint64_t count) {
    return count == 8 || count == 16 || count == 32 || count == 64 || count == 128;
}

JsonResult<KeyPanel> key_panel_from_json(std::string_view text) { return from_json_text<KeyPanel>(text); }

JsonResult<KeyPanel> key_panel_from_value(const JsonValue& value) { return from_json_value<KeyPanel>(value); }

void key_panel_to_json_pretty(const KeyPanel& panel, JsonWriter& writer) { JsonKind<KeyPanel>::write(writer, panel); }

std::string key_panel_reply_to_json(const KeyPanel& panel) { return to_json_compact(panel); }

std::expected<void, std::string> validate_key_panel(KeyPanel& panel) {
    // Comes first because fit_to_count pads to `count`: an unchecked number would decide how much
    // memory is reserved.
    if (!is_key_panel_count(panel.count)) return Refusal("Numero di tasti non previsto: scegli 8, 16, 32, 64 o 128");
    const auto count = static_cast<std::size_t>(panel.count);
    // Must run before fit_to_count, which would cut these keys without a word. With count 8 and a
    // key at index 9, the message names key 10. A key whose number is only white space still
    // counts as programmed, as trimming comes later.
    for (std::size_t i = count; i < panel.keys.size(); ++i) {
        if (panel.keys[i]) {
            return Refusal(fmt::format(
                "Il tasto {} è programmato: svuotalo prima di ridurre la pulsantiera a {} tasti", i + 1, count));
        }
    }
    fit_to_count(panel);
    for (std::size_t i = 0; i < count; ++i) {
        auto& slot = panel.keys[i];
        if (!slot) continue;
        slot->label = std::string(trim_white_space(slot->label));
        slot->number = std::string(trim_white_space(slot->number));
        // Tested before the label, so a position without a number is blanked even when its label
        // is too long.
        if (slot->number.empty()) {
            slot.reset();
            continue;
        }
        // Counted in characters, not bytes: 24 letters "è" fit although they take 48 bytes in
        // UTF-8.
        if (utf8_length(slot->label) > key_label_limit) {
            return Refusal(fmt::format("Tasto {}: il nome può avere al massimo {} caratteri", i + 1, key_label_limit));
        }
        if (!is_key_number(slot->number)) return Refusal(fmt::format("Tasto {}: numero non valido", i + 1));
    }
    panel.pickup_prefix = std::string(trim_white_space(panel.pickup_prefix));
    if (!is_pickup_prefix(panel.pickup_prefix)) {
        return Refusal("Il codice per rispondere al posto di un collega può contenere solo cifre, * e #");
    }
    return {};
}

void reconcile_key_panel(KeyPanel& panel) {
    if (!is_key_panel_count(panel.count)) {
        std::size_t last = 0;  // position of the last programmed key, counted from 1
        for (std::size_t i = 0; i < panel.keys.size(); ++i) {
            if (panel.keys[i]) last = i + 1;
        }
        // A last key at position 20 gives 32, and a panel with no programmed key gives 16. Past
        // 128 the count stays 128 and fit_to_count drops the rest.
        panel.count = last <= 16 ? 16 : last <= 32 ? 32 : last <= 64 ? 64 : 128;
    }
    fit_to_count(panel);
}

KeyPanelStore load_key_panel(const std::filesystem::path& data_dir) {
    KeyPanelStore store{DataFile{data_dir / key_panel_file}, {}};
    store.panel = load_data_file(store.file, KeyPanel{}, key_panel_from_json);
    reconcile_key_panel(store.panel);
    return store;
}

std::expected<void, std::error_code> save_key_panel(KeyPanelStore& store) {
    JsonWriter writer(JsonWriter::Layout::Indented);
    key_panel_to_json_pretty(store.panel, writer);
    return write_data_file(store.file, writer.take());
}

}  // namespace solvani
