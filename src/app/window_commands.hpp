#pragma once

// The two commands that read and store the window preferences.

#include <expected>
#include <string>
#include <vector>

#include "app/command_binding.hpp"
#include "settings/window_prefs.hpp"

namespace solvani {

class App;
struct AppState;

[[nodiscard]] WindowPrefsView get_window_prefs(AppState& state);
// Writes window.json first; only when that succeeds does the window change
// and the state take the new value. The error is the file system's text.
[[nodiscard]] std::expected<void, std::string> set_window_prefs(App& app, AppState& state, const WindowPrefs& prefs);

[[nodiscard]] std::vector<CommandBinding> window_commands();

}  // namespace solvani
