#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "json/json_record.hpp"

namespace solvani {

// What a request to close the main window does.
enum class CloseTo { Taskbar, Tray };

// How the main window behaves; kept in window.json.
struct WindowPrefs {
    bool always_on_top = false;
    bool front_on_ring = true;
    CloseTo close_to = CloseTo::Taskbar;
};

// The get_window_prefs reply: the preferences and the system the page words
// its close options for.
struct WindowPrefsView {
    WindowPrefs prefs;
    std::string os = "windows";
};

template <>
struct EnumNames<CloseTo> {
    static constexpr std::string_view name = "CloseTo";
    static constexpr std::array<std::string_view, 2> names{"taskbar", "tray"};
};

template <>
struct RecordTraits<WindowPrefs> {
    static constexpr std::string_view name = "WindowPrefs";
    static constexpr std::size_t min_elements = 0;
    static constexpr auto fields = std::make_tuple(json_default("always_on_top", &WindowPrefs::always_on_top),
                                                   json_default("front_on_ring", &WindowPrefs::front_on_ring),
                                                   json_default("close_to", &WindowPrefs::close_to));
};

template <>
struct RecordTraits<WindowPrefsView> {
    static constexpr std::string_view name = "WindowPrefsView";
    static constexpr std::size_t min_elements = 0;
    static constexpr auto fields =
        std::make_tuple(json_embed(&WindowPrefsView::prefs), json_required("os", &WindowPrefsView::os));
};

inline constexpr std::string_view window_prefs_file = "window.json";

[[nodiscard]] JsonResult<WindowPrefs> window_prefs_from_json(std::string_view text);
[[nodiscard]] JsonResult<WindowPrefs> window_prefs_from_value(const JsonValue& value);
[[nodiscard]] std::string window_prefs_to_json_pretty(const WindowPrefs& prefs);
[[nodiscard]] JsonValue window_prefs_to_value(const WindowPrefs& prefs);
[[nodiscard]] std::string window_prefs_reply_to_json(const WindowPrefsView& view);

// window.json of the data folder at start-up; missing, unreadable or refused
// gives the defaults, and the file is left as it is.
[[nodiscard]] WindowPrefs load_window_prefs(const std::filesystem::path& data_dir);
// Replaces window.json whole.
[[nodiscard]] std::expected<void, std::error_code> save_window_prefs(const std::filesystem::path& data_dir,
                                                                     const WindowPrefs& prefs);

}  // namespace solvani
