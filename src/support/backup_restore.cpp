/*
 * Applies a backup to this PC, one store after another. restore_backup drives the helpers:
 * accounts are merged first, because the list of missing passwords and the check of the forwarding
 * target depend on them, then come contacts, settings, hold music and history, and last the
 * running engine. The restore helpers save their own store and hand back an error text, which ends
 * the run. Nothing is rolled back.
 */
#include "support/backup_restore.hpp"

#include <algorithm>
#include <utility>

#include "account/account_store.hpp"
#include "engine/engine_commands.hpp"
#include "engine/engine_slot.hpp"
#include "platform/describe_error.hpp"
#include "telephony/account_commands.hpp"
#include "telephony/account_registration.hpp"
#include "telephony/call_forwarding.hpp"
#include "telephony/moh_commands.hpp"
#include "telephony/volume_ladder.hpp"
#include "text/ascii_case.hpp"
#include "text/utf8.hpp"

namespace solvani {

namespace {

// What new_account_id draws. Anything else in a backup (the portal's own
// "portale" above all) would pass for an entry it is not.
bool is_drawn_account_id(std::string_view id) {
    // Exactly eight lower-case hexadecimal digits: 0a1b2c3d passes, while 0A1B2C3D and the seven
    // letters of portale do not.
    return id.size() == 8 &&
           std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The backup's entries with ids this program could have drawn; the default
// follows an entry that had to change its id.
std::expected<void, ConfigError> redraw_reserved_ids(const Accounts& current, Accounts& restored) {
    for (auto& entry : restored.list) {
        if (is_drawn_account_id(entry.id)) continue;
        // Ids to avoid: those stored now and those of the whole backup. The list is rebuilt for
        // each entry, so it also holds the ids drawn in earlier rounds of this loop.
        std::vector<AccountEntry> taken = current.list;
        taken.insert(taken.end(), restored.list.begin(), restored.list.end());
        auto id = new_account_id(taken);
        if (!id) return std::unexpected(id.error());
        // Compared before entry.id is overwritten, since the old id is the only link between the
        // default and its entry. If two entries share that id, the default follows the first.
        if (restored.default_id == entry.id) restored.default_id = *id;
        entry.id = std::move(*id);
        entry.label = take_chars(entry.label, account_label_limit);
    }
    return {};
}

// The managed entries stay; the backup's follow unless an entry already in
// the list has their id or their address, while there is room.
Accounts merged_accounts(const Accounts& current, const Accounts& restored) {
    Accounts out;
    for (const auto& entry : current.list) {
        if (entry.managed) out.list.push_back(entry);
    }
    for (const auto& entry : restored.list) {
        const std::string aor = account_aor(entry.config);
        // out.list grows as the loop runs, so this also catches duplicates inside the backup: of
        // two entries with the same address, the first one stays.
        const bool present = std::ranges::any_of(out.list, [&](const AccountEntry& e) {
            return e.id == entry.id || equal_ignoring_ascii_case(account_aor(e.config), aor);
        });
        // Once account_limit is reached, the remaining entries are left out without an error.
        // Managed entries count towards the limit and, being added first, are not pushed out by
        // the backup's.
        if (!present && out.list.size() < account_limit) out.list.push_back(entry);
    }
    const auto names = [&](const std::optional<std::string>& id) {
        return id && std::ranges::any_of(out.list, [&](const AccountEntry& e) { return e.id == *id; });
    };
    // The backup's default wins if its entry made it into the list, then the current one, which
    // still matches when it names a managed entry, then the first entry. An empty list has no
    // default.
    if (names(restored.default_id)) {
        out.default_id = restored.default_id;
    } else if (names(current.default_id)) {
        out.default_id = current.default_id;
    } else if (!out.list.empty()) {
        out.default_id = out.list.front().id;
    }
    return out;
}

// Names the enabled accounts of the user for which no password can be read from the credentials. A
// failed read counts like a missing password, so it adds a name to the reply and does not end the
// restore.
std::vector<std::string> accounts_without_password(TelephonyContext& ctx, const Accounts& accounts) {
    std::vector<std::string> names;
    for (const auto& entry : accounts.list) {
        if (!entry.enabled || entry.managed) continue;
        auto password = read_password(ctx.credentials, entry.config);
        if (!password || !*password) names.push_back(account_name(entry));
    }
    return names;
}

// Splits the contacts by source and puts both groups into the store. Anything not marked import
// goes with the local group, whatever source the file gives it.
std::expected<std::size_t, std::string> restore_contacts(TelephonyContext& ctx, std::vector<Contact> contacts) {
    std::vector<Contact> imported;
    std::vector<Contact> local;
    for (auto& c : contacts) (c.source == "import" ? imported : local).push_back(std::move(c));
    // Both groups change one copy, written once: the book in memory is the
    // file's, whatever fails.
    std::size_t added = 0;
    auto done = ctx.contacts.update([&](ContactStore& store) -> std::expected<void, ContactsError> {
        // Both calls run even when their group is empty, because replacing with nothing is how the
        // old contacts of that source go away.
        auto from_local = put_contacts_of_source(store.contacts, "local", std::move(local));
        if (!from_local) return std::unexpected(from_local.error());
        auto from_import = put_contacts_of_source(store.contacts, "import", std::move(imported));
        if (!from_import) return std::unexpected(from_import.error());
        added = *from_local + *from_import;
        return save_contacts(store);
    });
    if (!done) return std::unexpected(done.error().text());
    return added;
}

std::expected<void, std::string> restore_key_panel(TelephonyContext& ctx, KeyPanel panel) {
    // Where the panel is shown belongs to this PC's screen, not to the backup.
    panel.side = ctx.key_panel.with([](const KeyPanelStore& s) { return s.panel.side; });
    // Checked with the side already set, so the check sees the panel as it will be stored.
    if (auto valid = validate_key_panel(panel); !valid) return std::unexpected(valid.error());
    auto written = ctx.key_panel.update([&](KeyPanelStore& store) {
        store.panel = panel;
        return save_key_panel(store);
    });
    if (!written) return std::unexpected(describe_error(written.error()));
    return {};
}

// The target is checked only when forwarding is on: a switched-off forwarding is saved even if its
// target cannot be dialled now.
std::expected<void, std::string> restore_forwarding(TelephonyContext& ctx, const Backup& backup) {
    auto settings = restored_forward(backup);
    if (!settings) return {};
    // A target the restored accounts cannot dial would lose every incoming
    // call without a word: forwarding is then left as it was.
    if (settings->enabled && !check_forwarding_target(ctx, settings->target)) return {};
    // File first, memory second: if the save fails, the forwarding in use stays as it was.
    if (auto saved = save_forward_settings(ctx.data_dir, *settings); !saved) {
        return std::unexpected(describe_error(saved.error()));
    }
    ctx.forward.set(std::move(*settings));
    return {};
}

std::expected<void, std::string> restore_audio(TelephonyContext& ctx, const Backup& backup) {
    const RestoredAudio restored = restored_audio(backup);
    // audio.json is rewritten even when nothing changed.
    auto saved = ctx.audio.update([&](AudioSettings& a) {
        // Each value is taken on its own, so a backup that holds only a volume leaves echo
        // cancellation alone.
        if (restored.echo_cancel) a.echo_cancel = *restored.echo_cancel;
        // The file may hold a volume that lies between two steps, so it passes through volume_step
        // before it is stored.
        if (restored.volume) a.volume = volume_step(*restored.volume, 0);
        return save_audio_settings(ctx.data_dir, a);
    });
    if (!saved) return std::unexpected(describe_error(saved.error()));
    return {};
}

std::expected<void, std::string> restore_window(TelephonyContext& ctx, const Backup& backup) {
    auto prefs = restored_window(backup);
    if (!prefs) return {};
    // Saved before it is set in memory, so a failed write leaves the preferences in use unchanged.
    if (auto saved = save_window_prefs(ctx.data_dir, *prefs); !saved) return std::unexpected(describe_error(saved.error()));
    ctx.window_prefs.set(*prefs);
    return {};
}

// Here a missing section is a state to restore: a backup without hold music resets the installed
// one, unlike forwarding or window preferences, which then stay.
std::expected<void, std::string> restore_moh(TelephonyContext& ctx, const Backup& backup) {
    if (!backup.moh) return moh_reset(ctx);
    // The WAV is decoded and checked before apply_custom_moh runs, so unusable music ends the
    // restore with the installed music still in place.
    auto wav = decode_backup_moh(*backup.moh);
    if (!wav) return std::unexpected(wav.error());
    auto installed = apply_custom_moh(ctx, *wav, backup.moh->name, backup.moh->secs);
    if (!installed) return std::unexpected(installed.error());
    return {};
}

// Answers do not matter here: the restore is done, and each request waits
// at most its time-out.
void bring_engine_in_line(TelephonyContext& ctx) {
    auto engine = engine_handle(ctx.engine);
    // With no engine running there is nothing to send; the stores already hold the restored
    // settings.
    if (!engine) return;
    const EngineAudio audio = engine_audio_config(ctx.audio);
    (void)engine_call(**engine, "ausrc", source_device_spec(audio));
    (void)engine_call(**engine, "auplay", player_device_spec(audio));
    // Held across the answer, so that a volume step cannot slip in between.
    ctx.audio.with([&](const AudioSettings& a) { (void)engine_set_volume(**engine, a.volume, engine_command_timeout); });
    (void)engine_register_all(ctx);
}

}  // namespace

std::expected<RestoreSummary, std::string> restore_backup(TelephonyContext& ctx, Backup backup) {
    RestoreSummary summary;

    auto accounts = update_accounts(ctx.accounts, [&](Accounts& stored) -> std::expected<Accounts, ConfigError> {
        // Runs inside the update, so the ids are tested against the same stored list that the
        // merge then uses. It must come before the merge, which compares entries by id.
        if (auto redrawn = redraw_reserved_ids(stored, backup.accounts); !redrawn) {
            return std::unexpected(redrawn.error());
        }
        stored = merged_accounts(stored, backup.accounts);
        return stored;
    });
    if (!accounts) return std::unexpected(accounts.error());
    // Managed entries do not come from the backup and are not counted: one managed and two own
    // accounts give 2.
    summary.accounts =
        static_cast<std::uint64_t>(std::ranges::count_if(accounts->list, [](const AccountEntry& e) { return !e.managed; }));
    // Asked of the merged list, so an account that the merge left out is not named.
    summary.need_password = accounts_without_password(ctx, *accounts);

    auto contacts = restore_contacts(ctx, std::move(backup.contacts));
    if (!contacts) return std::unexpected(contacts.error());
    summary.contacts = *contacts;

    // Contacts, keys and history are moved out of the backup one by one. The steps in between read
    // other members, which are still intact; a new step must not read a member after its move.
    if (auto r = restore_key_panel(ctx, std::move(backup.keys)); !r) return std::unexpected(r.error());
    if (auto r = restore_forwarding(ctx, backup); !r) return std::unexpected(r.error());
    if (auto r = restore_audio(ctx, backup); !r) return std::unexpected(r.error());
    if (auto r = restore_window(ctx, backup); !r) return std::unexpected(r.error());
    if (auto r = restore_moh(ctx, backup); !r) return std::unexpected(r.error());

    auto added = ctx.history.with(
        [&](HistoryStore& history) { return history_merge_restored(history, std::move(backup.history)); });
    if (!added) return std::unexpected(describe_error(added.error()));
    summary.history_added = *added;

    // Reached only when every step has succeeded, so the engine gets its devices, volume and
    // registrations from a completed restore.
    bring_engine_in_line(ctx);
    return summary;
}

}  // namespace solvani
