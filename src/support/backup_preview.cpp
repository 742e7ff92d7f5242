/*
 * Condenses a parsed backup into the counts and names shown before a restore is confirmed, and
 * turns that summary into JSON. The backup is only read, so the same value can be restored
 * afterwards.
 */
#include "support/backup_preview.hpp"

#include <algorithm>

namespace solvani {

BackupPreview backup_preview(const Backup& backup) {
    BackupPreview p;
    p.created_at = backup.created_at;
    p.app_version = backup.app_version;
    p.device = backup.device;
    for (const auto& entry : backup.accounts.list) {
        p.accounts.push_back(account_name(entry) + " (" + account_aor(entry.config) + ")");
    }
    p.contacts = backup.contacts.size();
    // Positions without a key are empty optionals: a panel of 20 positions with 3 keys set gives
    // keys 3 and key_count 20.
    p.keys = static_cast<std::uint64_t>(
        std::ranges::count_if(backup.keys.keys, [](const std::optional<SpeedKey>& k) { return k.has_value(); }));
    p.key_count = backup.keys.count;
    p.history = backup.history.size();
    if (backup.moh) p.moh = backup.moh->name;
    // Only the JSON value true turns forwarding on; a target text, even an
    // empty one, is then shown as it stands.
    if (backup.forward.is_object()) {
        // Each iterator is tested against end() before it is read. An enabled of 1 fails
        // is_boolean, so p.forward stays empty.
        const auto enabled = backup.forward.find("enabled");
        const auto target = backup.forward.find("target");
        if (enabled != backup.forward.end() && enabled->is_boolean() && enabled->get<bool>() &&
            target != backup.forward.end() && target->is_string()) {
            p.forward = target->get<std::string>();
        }
    }
    return p;
}

std::string backup_preview_to_json(const std::optional<BackupPreview>& preview) {
    if (!preview) return "null";
    return to_json_compact(*preview);
}

}  // namespace solvani
