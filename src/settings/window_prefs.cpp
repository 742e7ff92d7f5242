/*
 * Converts the window preferences between struct, JSON text and JSON value, and keeps them in one
 * file of the data folder. Load and save build the same path from window_prefs_file, so they
 * cannot drift apart.
 */
#include "settings/window_prefs.hpp"

#include "platform/data_file.hpp"

namespace solvani {

JsonResult<WindowPrefs> window_prefs_from_json(std::string_view text) { return from_json_text<WindowPrefs>(text); }

JsonResult<WindowPrefs> window_prefs_from_value(const JsonValue& value) { return from_json_value<WindowPrefs>(value); }

std::string window_prefs_to_json_pretty(const WindowPrefs& prefs) { return to_json_indented(prefs); }

JsonValue window_prefs_to_value(const WindowPrefs& prefs) { return to_json_value(prefs); }

std::string window_prefs_reply_to_json(const WindowPrefsView& view) { return to_json_compact(view); }

WindowPrefs load_window_prefs(const std::filesystem::path& data_dir) {
    DataFile file{data_dir / window_prefs_file};
    // The parser is handed over with the defaults, which are the result when the file gives
    // nothing usable.
    return load_data_file(file, WindowPrefs{}, window_prefs_from_json);
}

std::expected<void, std::error_code> save_window_prefs(const std::filesystem::path& data_dir,
                                                       const WindowPrefs& prefs) {
    DataFile file{data_dir / window_prefs_file};
    return write_data_file(file, window_prefs_to_json_pretty(prefs));
}

}  // namespace solvani
