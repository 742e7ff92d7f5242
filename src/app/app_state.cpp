/*
 * Builds the whole application state in one pass over the data folder, before anything else can
 * hold a pointer to it.
 */
#include "app/app_state.hpp"

namespace solvani {

std::unique_ptr<AppState> app_state_new(const std::filesystem::path& data_dir) {
    auto state = std::make_unique<AppState>();
    state->data_dir = data_dir;
    state->accounts_path = data_dir / "accounts.json";
    state->legacy_account_path = data_dir / "account.json";
    state->audio.set(load_audio_settings(data_dir));
    state->contacts.set(load_contacts(data_dir));
    state->forward.set(load_forward_settings(data_dir));
    state->history.set(load_history(data_dir));
    state->key_panel.set(load_key_panel(data_dir));
    state->window_prefs.set(load_window_prefs(data_dir));
    // Set here so that a reader coming before the engine's first report finds an object with a
    // "type".
    state->engine_status.set(JsonValue{{"type", "ENGINE_STARTING"}});
    return state;
}

}  // namespace solvani
