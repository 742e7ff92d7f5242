#pragma once

// The seam between the application and the telephony layer.
//
// The telephony layer (engine events, registration, calls, watches,
// forwarding, audio, hold music) sits above the engine link and below the
// application: it never includes app/ or shell/. The application calls it
// directly, passing a TelephonyContext: references to the pieces of the
// application state it may touch, the credential store, the folders, the
// TelephonyHost through which it reaches the page and the desktop, and the
// OwnedThreads that owns its short-lived threads. Nothing is installed, and
// nothing is global.
//
// The application builds the one context when its state is registered
// (App::manage) and keeps it until it is destroyed; every reference in it
// lives as long. Functions of the telephony layer take `TelephonyContext&`:
//
//   read the accounts: auto accounts = load_accounts(ctx.accounts);
//   reach the engine:  auto engine = engine_handle(ctx.engine);
//                      (then talk to *engine with no lock held)
//   emit an event:     ctx.host.emit_sip_event(payload);
//   own a thread:      (void)ctx.threads.spawn("auto-forward", [&ctx, ...] { ... });
//
// A thread spawned this way is joined when the application shuts down, after
// the engine has been stopped; it may use the context until it returns. The
// state's lock rules (app_state.hpp) hold here as everywhere.

#include <filesystem>

#include "account/account_store.hpp"
#include "contacts/contact_store.hpp"
#include "engine/engine_slot.hpp"
#include "history/call_history.hpp"
#include "platform/credential_store.hpp"
#include "platform/locked.hpp"
#include "platform/owned_threads.hpp"
#include "platform/serial_lock.hpp"
#include "settings/audio_settings.hpp"
#include "settings/forward_settings.hpp"
#include "settings/key_panel.hpp"
#include "settings/window_prefs.hpp"
#include "telephony/telephony_host.hpp"
#include "telephony/telephony_state.hpp"
#include "text/unix_time.hpp"

namespace solvani {

struct TelephonyContext {
    // Fixed after start-up.
    const std::filesystem::path& data_dir;
    // Files shipped with the program; empty when they cannot be located.
    const std::filesystem::path& resource_dir;
    // accounts.json with the application's accounts lock (account_store.hpp),
    // and the credential store of the passwords.
    AccountsFile accounts;
    CredentialStore& credentials;

    // The application state's fields, each behind its own lock.
    Locked<EngineSlot>& engine;
    Locked<JsonValue>& engine_status;
    Locked<Registrations>& registrations;
    Locked<CallAccounts>& call_accounts;
    Locked<RedialChains>& redials;
    Locked<ExtWatch>& ext_watch;
    SerialLock& watch_sync_lock;
    Locked<ContactStore>& contacts;
    Locked<HistoryStore>& history;
    Locked<ForwardSettings>& forward;
    Locked<AudioSettings>& audio;
    // Serialises the changes of the hold-music files (moh_commands.hpp).
    SerialLock& moh_install_lock;
    Locked<KeyPanelStore>& key_panel;
    Locked<WindowPrefs>& window_prefs;

    // The application above.
    TelephonyHost& host;
    OwnedThreads& threads;

    // Every reading of the date and time; set, if at all, before the first
    // command runs.
    UnixClock clock = unix_now_secs;
};

}  // namespace solvani
