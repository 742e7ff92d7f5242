/*
 * Keeps the contacts of two outside sources, and the state file that describes them, in step with
 * each other. A classic sync gathers the new contacts first, swaps them into the store, and only
 * then records the time. Disconnecting Microsoft 365 swaps in an empty list and clears the account
 * fields. Both return early if the store reports an error, before the state file is touched, and
 * both end by refreshing the extension watches. The Microsoft 365 connect and sync commands just
 * answer with a fixed error text.
 */
#include "app/outlook_commands.hpp"

#include <algorithm>
#include <utility>

#include "account/account_store.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "contacts/classic_export.hpp"
#include "contacts/contact_store.hpp"
#include "platform/credential_store.hpp"
#include "telephony/ext_watches.hpp"
#include "text/unix_time.hpp"

namespace solvani {

namespace {

// Walks the whole list and compares the source text exactly, so the status shows what the store
// holds now and not a saved count.
std::uint64_t count_of_source(const ContactStore& store, std::string_view source) {
    return static_cast<std::uint64_t>(std::count_if(store.contacts.begin(), store.contacts.end(),
                                                    [&](const Contact& c) { return c.source == source; }));
}

}  // namespace

// The argument is a path, so this calls the overload that takes one and does not recurse.
OutlookState load_outlook_state(const AppState& state) { return load_outlook_state(state.data_dir / outlook_file); }

void save_outlook_state(const AppState& state, const OutlookState& outlook) {
    (void)save_outlook_state(state.data_dir / outlook_file, outlook);
}

OutlookStatus outlook_status(AppState& state) {
    return state.contacts.with([&](const ContactStore& store) {
        const OutlookState stored = load_outlook_state(state);
        return OutlookStatus{
            .m365_account = stored.m365_account,
            .m365_synced = stored.m365_synced,
            .classic_synced = stored.classic_synced,
            .m365_available = false,
            .classic_available = true,
            .m365_count = count_of_source(store, contact_source_m365),
            .classic_count = count_of_source(store, contact_source_outlook),
        };
    });
}

std::expected<std::uint64_t, std::string> outlook_classic_sync(App& app) {
    // Runs before the store is touched, so a failed export leaves the earlier contacts and
    // classic_synced as they were.
    auto contacts = run_classic_export(app.classic_export());
    if (!contacts) return std::unexpected(contacts.error().text());
    AppState& state = state_from_handle(app);
    auto added = state.contacts.with([&](ContactStore& store) {
        return replace_contacts_of_source(store, contact_source_outlook, std::move(*contacts));
    });
    if (!added) return std::unexpected(added.error().text());
    // Loaded, changed in one field and written back, because a save rewrites the whole file:
    // starting from a blank state would lose the Microsoft 365 fields.
    OutlookState outlook = load_outlook_state(state);
    outlook.classic_synced = app.telephony().clock();
    save_outlook_state(state, outlook);
    // Waited for, so the page's next look at the key panel sees the new
    // extensions; its failures are not the sync's.
    refresh_ext_watches(app.telephony());
    return static_cast<std::uint64_t>(*added);
}

std::expected<void, OutlookError> delete_m365_token(CredentialStore& store) {
    // Forming the entry is the one step whose failure is reported; the deletion's own outcome is
    // dropped below.
    auto entry = CredentialEntry::create(store, std::string(credential_service), std::string(m365_token_user));
    if (!entry) return std::unexpected(OutlookError::keyring(entry.error().description));
    (void)entry->delete_credential();
    return {};
}

std::expected<void, std::string> m365_disconnect(App& app, AppState& state) {
    (void)delete_m365_token(app.credentials());
    // An empty replacement list is what removes the contacts. On an error the function returns
    // before outlook.json changes, so the status still shows the account.
    auto removed = state.contacts.with(
        [](ContactStore& store) { return replace_contacts_of_source(store, contact_source_m365, {}); });
    if (!removed) return std::unexpected(removed.error().text());
    OutlookState outlook = load_outlook_state(state);
    // classic_synced is left alone, since the classic source is not affected by this disconnect.
    outlook.m365_account.reset();
    outlook.m365_synced.reset();
    save_outlook_state(state, outlook);
    // The spawning form, not the one the classic sync waits for; the reply does not depend on its
    // outcome.
    spawn_ext_watch_refresh(app.telephony());
    return {};
}

std::vector<CommandBinding> outlook_commands() {
    return {
        bind_command<>("outlook_status",
                       [](App& app) -> CommandResult {
                           return outlook_status_to_json(outlook_status(state_from_handle(app)));
                       }),
        bind_command<>("outlook_classic_sync",
                       [](App& app) -> CommandResult {
                           auto added = outlook_classic_sync(app);
                           if (!added) return std::unexpected(std::move(added.error()));
                           return reply_value(*added);
                       }),
        bind_command<>("m365_connect",
                       [](App&) -> CommandResult { return std::unexpected(std::string(m365_connect_text)); }),
        bind_command<>("m365_sync", [](App&) -> CommandResult { return std::unexpected(std::string(m365_sync_text)); }),
        bind_command<>("m365_disconnect",
                       [](App& app) -> CommandResult {
                           return reply_done(m365_disconnect(app, state_from_handle(app)));
                       }),
    };
}

}  // namespace solvani
