#pragma once

// What the user sees of a tested backup before confirming the restore.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_record.hpp"
#include "support/backup.hpp"

namespace solvani {

struct BackupPreview {
    std::uint64_t created_at = 0;
    std::string app_version;
    std::string device;
    // "{name} (sip:{user}@{domain})" for each of the user's own accounts
    std::vector<std::string> accounts;
    std::uint64_t contacts = 0;     // every contact of the file, whatever its source
    std::uint64_t keys = 0;         // programmed keys
    std::uint64_t key_count = 0;
    std::uint64_t history = 0;
    std::optional<std::string> moh;      // the hold music's name
    std::optional<std::string> forward;  // the target, when forwarding is on
};

template <>
struct RecordTraits<BackupPreview> {
    static constexpr std::string_view name = "BackupPreview";
    static constexpr std::size_t min_elements = 10;
    static constexpr auto fields = std::make_tuple(
        json_required("created_at", &BackupPreview::created_at),
        json_required("app_version", &BackupPreview::app_version), json_required("device", &BackupPreview::device),
        json_required("accounts", &BackupPreview::accounts), json_required("contacts", &BackupPreview::contacts),
        json_required("keys", &BackupPreview::keys), json_required("key_count", &BackupPreview::key_count),
        json_required("history", &BackupPreview::history), json_required("moh", &BackupPreview::moh),
        json_required("forward", &BackupPreview::forward));
};

// The preview of a backup that parse_backup gave (managed accounts dropped,
// key panel normalised).
[[nodiscard]] BackupPreview backup_preview(const Backup& backup);
// Compact; null for none (the dialog was closed).
[[nodiscard]] std::string backup_preview_to_json(const std::optional<BackupPreview>& preview);

}  // namespace solvani
