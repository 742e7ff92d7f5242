/*
 * Answers the page's requests to read and store the window preferences. A read is served from the
 * value held in AppState and does not touch the disk. A store passes through the file, the desktop
 * and AppState in that order, and an early return carries the write error back as text.
 */
#include "app/window_commands.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/desktop.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"

namespace solvani {

WindowPrefsView get_window_prefs(AppState& state) { return WindowPrefsView{.prefs = state.window_prefs.get()}; }

std::expected<void, std::string> set_window_prefs(App& app, AppState& state, const WindowPrefs& prefs) {
    if (auto written = save_window_prefs(state.data_dir, prefs); !written) {
        return std::unexpected(describe_error(written.error()));
    }
    app.desktop().set_always_on_top(prefs.always_on_top);
    state.window_prefs.set(prefs);
    return {};
}

std::vector<CommandBinding> window_commands() {
    return {
        bind_command<>("get_window_prefs",
                       [](App& app) -> CommandResult {
                           // Handlers are given only the App, so the shared AppState is looked up
                           // from it on each call.
                           return window_prefs_reply_to_json(get_window_prefs(state_from_handle(app)));
                       }),
        bind_command<WindowPrefs>("set_window_prefs",
                                  [](App& app, const WindowPrefs& prefs) -> CommandResult {
                                      return reply_done(set_window_prefs(app, state_from_handle(app), prefs));
                                  }),
    };
}

}  // namespace solvani
