/*
 * Gathers the accounts, contacts, settings, hold music and call history of the running program
 * into one Backup value, ready to be written as a document. The account file and the installed
 * hold music can each end the build with an error text, so a caller gets a whole backup or none.
 * The stores themselves are only read, never changed.
 */
#include "support/backup_build.hpp"

#include "platform/app_version.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "platform/device_info.hpp"
#include "telephony/custom_moh_files.hpp"
#include "telephony/moh_commands.hpp"
#include "text/unix_time.hpp"

namespace solvani {

std::expected<Backup, std::string> build_backup(TelephonyContext& ctx) { return build_backup_at(ctx, ctx.clock()); }

std::expected<Backup, std::string> build_backup_at(TelephonyContext& ctx, std::uint64_t unix_secs) {
    auto accounts = load_accounts(ctx.accounts);
    if (!accounts) return std::unexpected(accounts.error());

    Backup b;
    // Contacts of the directories (Outlook, Microsoft 365, the switchboard)
    // come back from their own source; only the user's own travel.
    b.contacts = ctx.contacts.with([](const ContactStore& store) {
        std::vector<Contact> own;
        for (const auto& c : store.contacts) {
            if (c.source == "local" || c.source == "import") own.push_back(c);
        }
        return own;
    });
    // Both values are taken under one lock, so the pair belongs to the same moment.
    const auto [echo_cancel, volume] =
        ctx.audio.with([](const AudioSettings& a) { return std::pair(a.echo_cancel, a.volume); });

    // Without installed music moh stays empty, which restore_backup answers by resetting the hold
    // music, not by skipping it.
    if (auto installed = load_moh_settings(ctx)) {
        auto wav = read_file(moh_engine_folder(ctx.data_dir) / installed->file);
        if (!wav) return std::unexpected(describe_error(wav.error()));
        b.moh = make_backup_moh(*installed, *wav);
    }
    b.forward = forward_settings_to_value(ctx.forward.get());
    b.window = window_prefs_to_value(ctx.window_prefs.get());

    b.format = std::string(backup_format_marker);
    b.app_version = std::string(app_version);
    b.created_at = unix_secs;
    b.device = device_info().name;

    for (const auto& entry : accounts->list) {
        if (!entry.managed) b.accounts.list.push_back(entry);
    }
    // The default travels only if its entry passed the filter above. With a managed account as
    // default, default_id stays empty and merged_accounts picks one at the restore.
    const auto& stored_default = accounts->default_id;
    if (stored_default && std::ranges::any_of(b.accounts.list, [&](const AccountEntry& e) { return e.id == *stored_default; })) {
        b.accounts.default_id = stored_default;
    }

    // Key panel before history: the state's lock order.
    ctx.key_panel.with([&](const KeyPanelStore& keys) {
        b.keys = keys.panel;
        b.history = ctx.history.with([](const HistoryStore& h) { return h.records; });
    });

    b.audio = JsonValue::object({{"echo_cancel", echo_cancel}, {"volume", volume}});
    b.version = backup_document_version;
    return b;
}

}  // namespace solvani
