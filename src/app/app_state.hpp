#pragma once

// The one object through which the back end reaches its data.
//
// Lock rules (every caller keeps them):
// - One field lock at a time, released before calling the engine, the
//   portal, a dialog, the window, an event emitter or another lock-taking
//   operation. A store may write its own file while holding its lock.
// - The only nestings: contacts before history; key_panel before history;
//   engine before engine_status, registrations and call_accounts (taken one
//   after the other while engine is held). Nothing takes contacts or
//   key_panel while holding history, nor engine while holding another lock.
// - watch_sync_lock and provisioning_lock are taken first and may be held
//   across engine and portal requests; inside them data locks are taken one
//   at a time. provisioning_lock comes before watch_sync_lock (a deactivation
//   updates the engine and its watches while holding it), never the reverse.
// - The engine handle is taken out under its lock and stopped after the lock
//   is released. No lock is re-entrant.
// - accounts_lock guards accounts.json only; nothing that waits for the
//   engine, the portal, a dialog or the window runs inside it.
// - moh_install_lock is taken first (after the engine start's own lock) and
//   held across the engine's hold-music request; inside it only the engine
//   lock is taken, briefly. The backup restore installs hold music through
//   apply_custom_moh and moh_reset, which take it themselves.

#include <filesystem>
#include <memory>

#include "account/account_store.hpp"
#include "contacts/contact_store.hpp"
#include "engine/engine_slot.hpp"
#include "history/call_history.hpp"
#include "json/json_value.hpp"
#include "platform/locked.hpp"
#include "platform/serial_lock.hpp"
#include "settings/audio_settings.hpp"
#include "settings/forward_settings.hpp"
#include "settings/key_panel.hpp"
#include "settings/window_prefs.hpp"
#include "telephony/telephony_state.hpp"

namespace solvani {

struct Backup;

struct AppState {
    std::filesystem::path data_dir;
    std::filesystem::path accounts_path;
    std::filesystem::path legacy_account_path;
    // Held by every load, change and save of accounts.json: the lock of the
    // AccountsFile that the account store takes (account_store.hpp).
    SerialLock accounts_lock;

    Locked<AudioSettings> audio;
    // Held by every change of the hold-music files (telephony/moh_commands.hpp).
    SerialLock moh_install_lock;
    Locked<ForwardSettings> forward;
    Locked<ContactStore> contacts;
    Locked<EngineSlot> engine;
    // records newest first, and the calls in progress
    Locked<HistoryStore> history;
    // the last engine status object, {"type": ...} with an optional "param"
    Locked<JsonValue> engine_status;
    // account address (lower case) -> last registration value {"type","param"}
    Locked<Registrations> registrations;
    // engine call id -> address of the account carrying the call
    Locked<CallAccounts> call_accounts;
    // the chains of re-dialled redirects
    Locked<RedialChains> redials;
    Locked<ExtWatch> ext_watch;
    Locked<KeyPanelStore> key_panel;
    // The backup inspected last, waiting for the restore; null when none.
    Locked<std::shared_ptr<Backup>> pending_backup;
    SerialLock watch_sync_lock;
    SerialLock provisioning_lock;
    Locked<WindowPrefs> window_prefs;
};

// Builds the state from the data folder (which the caller has created).
// Reads the settings files and writes nothing; a file that is missing or
// fails its reader gives the whole default of its field. Never fails.
[[nodiscard]] std::unique_ptr<AppState> app_state_new(const std::filesystem::path& data_dir);

// accounts.json as the account store takes it, with the state's lock.
[[nodiscard]] inline AccountsFile accounts_file(AppState& state) {
    return AccountsFile{state.accounts_path, state.legacy_account_path, state.accounts_lock};
}

}  // namespace solvani
