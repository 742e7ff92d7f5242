#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.hpp"
#include "contacts/contact.hpp"
#include "history/call_history.hpp"
#include "json/json_record.hpp"
#include "settings/forward_settings.hpp"
#include "settings/key_panel.hpp"
#include "settings/moh_state.hpp"
#include "settings/window_prefs.hpp"

namespace solvani {

inline constexpr std::string_view backup_format_marker = "solvani-backup";
inline constexpr std::uint32_t backup_document_version = 1;
// The largest backup file, in bytes (64 MiB); a file of exactly this size is accepted.
inline constexpr std::uint64_t backup_max_bytes = 67108864;

// The custom hold music carried by a backup.
struct MohData {
    std::string name;
    float secs = 0.0f;
    std::string wav;  // the engine's WAV file in Base64
};

// The backup document. forward, audio and window are kept as free JSON
// values: only the restore reads them, each on its own.
struct Backup {
    std::string format;
    std::uint32_t version = 0;
    std::string app_version;
    std::uint64_t created_at = 0;
    std::string device;
    Accounts accounts;
    std::vector<Contact> contacts;
    KeyPanel keys;
    JsonValue forward;
    JsonValue audio;
    JsonValue window;
    std::optional<MohData> moh;
    std::vector<CallRecord> history;
};

// Reply of backup_restore.
struct RestoreSummary {
    std::uint64_t accounts = 0;
    std::vector<std::string> need_password;
    std::uint64_t contacts = 0;
    std::uint64_t history_added = 0;
};

template <>
struct RecordTraits<MohData> {
    static constexpr std::string_view name = "MohData";
    static constexpr std::size_t min_elements = 3;
    static constexpr auto fields = std::make_tuple(json_required("name", &MohData::name),
                                                   json_required("secs", &MohData::secs),
                                                   json_required("wav", &MohData::wav));
};

template <>
struct RecordTraits<Backup> {
    static constexpr std::string_view name = "Backup";
    static constexpr std::size_t min_elements = 8;
    static constexpr auto fields = std::make_tuple(
        json_required("format", &Backup::format), json_required("version", &Backup::version),
        json_required("app_version", &Backup::app_version), json_required("created_at", &Backup::created_at),
        json_default("device", &Backup::device), json_required("accounts", &Backup::accounts),
        json_default("contacts", &Backup::contacts), json_required("keys", &Backup::keys),
        json_default("forward", &Backup::forward), json_default("audio", &Backup::audio),
        json_default("window", &Backup::window), json_default("moh", &Backup::moh),
        json_default("history", &Backup::history));
};

template <>
struct RecordTraits<RestoreSummary> {
    static constexpr std::string_view name = "RestoreSummary";
    static constexpr std::size_t min_elements = 4;
    static constexpr auto fields = std::make_tuple(
        json_required("accounts", &RestoreSummary::accounts),
        json_required("need_password", &RestoreSummary::need_password),
        json_required("contacts", &RestoreSummary::contacts),
        json_required("history_added", &RestoreSummary::history_added));
};

// Readers of the parsed document (a key the file repeats counts with its
// later value).
[[nodiscard]] JsonResult<Backup> backup_from_value(const JsonValue& value);
[[nodiscard]] JsonResult<MohData> moh_data_from_value(const JsonValue& value);

// Member writers: each appends one member at the writer's current depth of
// an indented writer.
void write_field_keys_pretty(JsonWriter& w, const KeyPanel& panel);
void write_field_value_pretty(JsonWriter& w, std::string_view key, const JsonValue& value);
void write_field_moh_pretty(JsonWriter& w, const std::optional<MohData>& moh);
void write_field_history_pretty(JsonWriter& w, const std::vector<CallRecord>& history);

// The document's file text: indented, the thirteen members in order.
[[nodiscard]] std::string write_backup_json(const Backup& backup);

// The backup's copy of installed hold music (as load_moh_settings gives it)
// and its WAV file. A length that is not finite is recomputed from the WAV,
// so that the document never holds a null length it could not be restored from.
[[nodiscard]] MohData make_backup_moh(const MohSettings& settings, std::string_view wav);

// The validation a key panel passes before it is stored, changing it in
// place (trimmed texts, exactly `count` positions); the error is its text.
using KeyPanelCheck = std::function<std::expected<void, std::string>(KeyPanel&)>;

// Tests a backup file's bytes in order and gives the first failure's text:
// size, JSON, format marker, version, the document, the user's own accounts
// (managed entries are dropped), the key panel (normalised by `check_keys`)
// and the hold music.
[[nodiscard]] std::expected<Backup, std::string> parse_backup(std::string_view bytes, const KeyPanelCheck& check_keys);
// Refuses anything but a regular file (links followed) and a file larger
// than the limit before reading it, reads at most one byte past the limit,
// then parse_backup. File errors give the system's description.
[[nodiscard]] std::expected<Backup, std::string> load_backup_file(const std::filesystem::path& path,
                                                                  const KeyPanelCheck& check_keys);
// The WAV bytes of the backup's hold music, or the text of why they are
// unusable: strict Base64 of a RIFF/WAVE file whose format is 16-bit mono PCM
// at 16 kHz and whose data chunk lies wholly inside it, as the engine plays it.
[[nodiscard]] std::expected<std::string, std::string> decode_backup_moh(const MohData& moh);

// What the restore takes from the free sections; nullopt leaves the setting
// as it is.
[[nodiscard]] std::optional<ForwardSettings> restored_forward(const Backup& backup);
[[nodiscard]] std::optional<WindowPrefs> restored_window(const Backup& backup);
struct RestoredAudio {
    std::optional<bool> echo_cancel;
    std::optional<std::uint32_t> volume;  // at most 400, before the volume steps
};
[[nodiscard]] RestoredAudio restored_audio(const Backup& backup);

[[nodiscard]] std::string restore_result_to_json(const RestoreSummary& summary);

}  // namespace solvani
