#pragma once

// The backup view's commands: saving this PC's configuration to a file,
// opening a backup to see what it holds, and restoring the one opened.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_binding.hpp"
#include "support/backup_preview.hpp"

namespace solvani {

class App;

inline constexpr std::string_view backup_too_large_text = "Il backup supera i 64 MB e non può essere salvato";
inline constexpr std::string_view calls_in_progress_text =
    "Termina le chiamate in corso prima di ripristinare la configurazione";
inline constexpr std::string_view no_pending_backup_text = "Scegli prima il file di backup";

// Builds the backup, then asks where to save it; a name without extension
// gets ".solvani". The written path, or none when the dialog was closed.
// A failure to build comes before any dialog.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> backup_export(App& app);

// Asks for a backup file and tests it whole; on success it becomes the
// pending backup (replacing an earlier one) and its preview is the reply.
// None when the dialog was closed; any failure keeps the earlier pending backup.
[[nodiscard]] std::expected<std::optional<BackupPreview>, std::string> backup_open(App& app);

// Restores the pending backup, refused while a call is in progress. Once the
// backup is taken it is used up, and whatever the restore gave, the window's
// always-on-top follows the preferences and the page hears
// "contacts-updated" and "history-updated".
[[nodiscard]] std::expected<RestoreSummary, std::string> backup_restore(App& app);

[[nodiscard]] std::vector<CommandBinding> backup_commands();

}  // namespace solvani
