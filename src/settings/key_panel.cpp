#include "settings/key_panel.hpp"

#include <utility>

namespace solvani {

void speed_keys_fill(SpeedKeys& keys, std::size_t n, std::optional<SpeedKey> value) {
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

void reconcile_key_panel(KeyPanel& panel) {
    if (!is_key_panel_count(panel.count)) {
        std::size_t last = 0;  // position of the last programmed key, counted from 1
        for (std::size_t i = 0; i < panel.keys.size(); ++i) {
            if (panel.keys[i]) last = i + 1;
        }
        panel.count = last <= 16 ? 16 : last <= 32 ? 32 : last <= 64 ? 64 : 128;
    }
    const auto count = static_cast<std::size_t>(panel.count);
    if (panel.keys.size() < count) {
        speed_keys_fill(panel.keys, count - panel.keys.size(), std::nullopt);
    } else {
        panel.keys.resize(count);
    }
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
