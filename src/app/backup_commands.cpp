/*
 * Saves, inspects and restores a configuration backup, and binds the three operations to page
 * commands. Opening and restoring are separate calls linked by the state's pending_backup: a
 * successful open fills it and a restore empties it, so a restore needs an open before it. A
 * closed dialog counts as success with an empty optional, which keeps it apart from an error text.
 */
#include "app/backup_commands.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/desktop.hpp"
#include "app/events.hpp"
#include "app/path_reply.hpp"
#include "history/history_export.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "support/backup_build.hpp"
#include "support/backup_restore.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {
namespace {

const DialogFilter backup_filter_save{.name = "Backup di Solvani", .extensions = {"solvani"}};
// Opening also accepts "json", while saving offers "solvani" alone.
const DialogFilter backup_filter_open{.name = "Backup di Solvani", .extensions = {"solvani", "json"}};

}  // namespace

std::expected<std::optional<std::filesystem::path>, std::string> backup_export(App& app) {
    // One reading of the clock: the document's time and the proposed name agree.
    const std::uint64_t now = app.telephony().clock();
    auto backup = build_backup_at(app.telephony(), now);
    if (!backup) return std::unexpected(std::move(backup.error()));
    // The limit is checked on the serialised text, in bytes, and before the dialog, so nobody
    // picks a name for a backup that is then refused.
    const std::string text = write_backup_json(*backup);
    // A file the inspection would refuse is not worth saving.
    if (text.size() > backup_max_bytes) return std::unexpected(std::string(backup_too_large_text));

    auto chosen = app.desktop().save_file_dialog(FileDialog{
        .title = "Salva il backup della configurazione",
        .filters = {backup_filter_save},
        .default_name = "Backup Solvani " + local_date_text(now) + ".solvani",
    });
    if (!chosen) return std::optional<std::filesystem::path>();
    std::filesystem::path path = std::move(*chosen);
    // A chosen "ufficio" becomes "ufficio.solvani", while "ufficio.json" keeps the extension it
    // has.
    if (path.extension().empty()) path += ".solvani";
    // Through a temporary file beside the target: a failed write keeps the
    // file that was there.
    if (auto written = write_file_atomic(path, text); !written) return std::unexpected(describe_error(written.error()));
    return std::optional(std::move(path));
}

std::expected<std::optional<BackupPreview>, std::string> backup_open(App& app) {
    auto chosen = app.desktop().open_file_dialog(FileDialog{
        .title = "Ripristina una configurazione",
        .filters = {backup_filter_open},
    });
    if (!chosen) return std::optional<BackupPreview>();
    auto backup = load_backup_file(*chosen, validate_key_panel);
    if (!backup) return std::unexpected(std::move(backup.error()));
    // Taken before the next line moves the backup's contents away.
    BackupPreview preview = backup_preview(*backup);
    app.state().pending_backup.set(std::make_shared<Backup>(std::move(*backup)));
    return std::optional(std::move(preview));
}

std::expected<RestoreSummary, std::string> backup_restore(App& app) {
    AppState& state = app.state();
    // Only the yes or no leaves the lock, which is free again before the restore starts. The test
    // comes before the pending backup is taken, so a refusal during a call leaves it in place for
    // another try.
    if (!state.call_accounts.with([](const CallAccounts& calls) { return calls.empty(); })) {
        return std::unexpected(std::string(calls_in_progress_text));
    }
    // Taking and clearing are one step: of two restores running at once on the worker pool, one
    // gets the backup and the other the "no pending" text.
    std::shared_ptr<Backup> pending = state.pending_backup.exchange(nullptr);
    if (!pending) return std::unexpected(std::string(no_pending_backup_text));

    // Held rather than returned at once, because the window and the page must be brought up to
    // date after a failure too.
    auto restored = restore_backup(app.telephony(), std::move(*pending));

    // Read after the restore, to pick up a preference it may have changed, and copied out so that
    // the desktop is called with no lock held.
    const bool on_top = state.window_prefs.with([](const WindowPrefs& p) { return p.always_on_top; });
    app.desktop().set_always_on_top(on_top);
    (void)emit_empty(app, event::contacts_updated);
    (void)emit_empty(app, event::history_updated);
    return restored;
}

std::vector<CommandBinding> backup_commands() {
    return {
        bind_command<>("backup_export",
                       [](App& app) -> CommandResult {
                           auto exported = backup_export(app);
                           if (!exported) return std::unexpected(std::move(exported.error()));
                           // After a closed dialog this receives an empty optional, not an error.
                           return path_reply_to_json(*exported);
                       }),
        bind_command<>("backup_open",
                       [](App& app) -> CommandResult {
                           auto opened = backup_open(app);
                           if (!opened) return std::unexpected(std::move(opened.error()));
                           return backup_preview_to_json(*opened);
                       }),
        bind_command<>("backup_restore",
                       [](App& app) -> CommandResult {
                           auto restored = backup_restore(app);
                           if (!restored) return std::unexpected(std::move(restored.error()));
                           return restore_result_to_json(*restored);
                       }),
    };
}

}  // namespace solvani
