/*
 * Gives tests a complete TelephonyContext without the application around it. TelephonyFixture owns
 * the state and ctx refers to it, so a test can change a member and then call the telephony layer
 * with ctx. What that layer asks of the application arrives at RecordingHost as lines of text,
 * read back with taken. Accounts made by make_account go through store_accounts into a real file
 * in the temporary directory.
 */
#pragma once

// A telephony context over state pieces of its own, with a host that writes
// down what the telephony layer asks of the application: tests of the
// telephony layer need no application.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "json/json_writer.hpp"
#include "telephony/telephony_context.hpp"
#include "test_support/recorded_lines.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {

class RecordingHost final : public TelephonyHost {
public:
    // The compact layout keeps the payload on a single line, ready to be compared as text.
    void emit_sip_event(const JsonValue& payload) override { add("sip-event " + compact(payload)); }
    void emit_ext_state(std::string_view number, std::string_view state) override {
        add("ext-state " + std::string(number) + " " + std::string(state));
    }
    void emit_history_updated() override { add("history-updated"); }
    void emit_call_forwarded(std::string_view call_id, std::string_view target) override {
        add("call-forwarded " + std::string(call_id) + " " + std::string(target));
    }
    void notify(std::string_view title, std::string_view body) override {
        add("notify " + std::string(title) + " | " + std::string(body));
    }
    void show_window() override { add("show"); }
    void set_always_on_top(bool on_top) override { add(on_top ? "always-on-top on" : "always-on-top off"); }
    void request_attention(Attention kind) override {
        // Any kind other than Critical is written down as informational.
        add(kind == Attention::Critical ? "attention critical" : "attention informational");
    }
    // The window's answer, at the point where the request stands.
    void request_attention_unless_focused(Attention kind) override {
        // Goes through request_attention, so the recorded line is the same as for a direct
        // request. With focused set nothing is recorded.
        if (!focused) request_attention(kind);
    }
    // The fraction is dropped, so a width of 320.7 reads "resize 320".
    void resize_window(double logical_width) override { add("resize " + std::to_string(static_cast<int>(logical_width))); }

    std::vector<std::string> taken() { return lines_.taken(); }
    // Atomic, so a test may change it while another thread asks for attention. As it starts out
    // false, such requests are recorded unless the test says otherwise.
    std::atomic<bool> focused = false;

private:
    static std::string compact(const JsonValue& v) {
        JsonWriter w(JsonWriter::Layout::Compact);
        w.generic(v);
        return w.take();
    }
    void add(std::string line) { lines_.add(std::move(line)); }
    RecordedLines lines_;
};

// An enabled account of the user's own.
inline AccountEntry make_account(std::string id, std::string username, std::string domain, bool pbx = false) {
    // Fields not set here, such as label, enabled and regint, keep their defaults; a test that
    // needs others changes them on the returned entry.
    AccountEntry e;
    e.id = std::move(id);
    e.config.display_name = "";
    e.config.username = std::move(username);
    e.config.domain = std::move(domain);
    e.config.pbx = pbx;
    return e;
}

// Members are built from top to bottom and destroyed in reverse, so their order matters: ctx comes
// last because it refers to the pieces above, and goes first. A piece added for ctx has to stand
// before it.
struct TelephonyFixture {
    // `users`: how the memory credential store tells account addresses apart.
    explicit TelephonyFixture(UserCase users = UserCase::Exact) : credentials(make_memory_credential_store(users)) {}
    // A store of the test's own.
    explicit TelephonyFixture(std::unique_ptr<CredentialStore> store) : credentials(std::move(store)) {}

    // Declared first, because the paths below are built from it, and so destroyed after everything
    // that may still use its files.
    TempDir dir;
    std::filesystem::path resource_dir;
    // Only the path is set; the file appears once a test stores accounts or writes it directly.
    std::filesystem::path accounts_path = dir.path() / "accounts.json";
    std::filesystem::path legacy_account_path = dir.path() / "account.json";
    SerialLock accounts_lock;
    std::unique_ptr<CredentialStore> credentials;
    Locked<EngineSlot> engine;
    // A test that wants what follows from a running engine has to set ENGINE_READY itself.
    Locked<JsonValue> engine_status{JsonValue{{"type", "ENGINE_STARTING"}}};
    Locked<Registrations> registrations;
    Locked<CallAccounts> call_accounts;
    Locked<RedialChains> redials;
    Locked<ExtWatch> ext_watch;
    SerialLock watch_sync_lock;
    Locked<ContactStore> contacts;
    Locked<HistoryStore> history;
    Locked<ForwardSettings> forward;
    Locked<AudioSettings> audio;
    SerialLock moh_install_lock;
    Locked<KeyPanelStore> key_panel;
    Locked<WindowPrefs> window_prefs;
    RecordingHost host;
    OwnedThreads threads;  // joined before the pieces above go
    // Designated initialisers have to follow the order in which TelephonyContext declares its
    // fields, so a new one must go in at the matching place.
    TelephonyContext ctx{
        .data_dir = dir.path(),
        .resource_dir = resource_dir,
        .accounts = AccountsFile{accounts_path, legacy_account_path, accounts_lock},
        .credentials = *credentials,
        .engine = engine,
        .engine_status = engine_status,
        .registrations = registrations,
        .call_accounts = call_accounts,
        .redials = redials,
        .ext_watch = ext_watch,
        .watch_sync_lock = watch_sync_lock,
        .contacts = contacts,
        .history = history,
        .forward = forward,
        .audio = audio,
        .moh_install_lock = moh_install_lock,
        .key_panel = key_panel,
        .window_prefs = window_prefs,
        .host = host,
        .threads = threads,
    };

    void store_accounts(std::vector<AccountEntry> list, std::optional<std::string> default_id = std::nullopt) {
        // A failed ASSERT returns from this helper only. The failure is recorded, but the calling
        // test runs on.
        ASSERT_TRUE(save_accounts(ctx.accounts, Accounts{std::move(list), std::move(default_id)}));
    }
    // Reads the file again instead of remembering the list, so a test sees what was really saved.
    Accounts stored_accounts() { return load_accounts(ctx.accounts).value(); }
};

}  // namespace solvani
