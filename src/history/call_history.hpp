#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json/json_record.hpp"
#include "platform/data_file.hpp"

namespace solvani {

// One finished call. Nothing is checked beyond the JSON types: a direction
// other than "incoming" counts as outgoing wherever direction matters.
struct CallRecord {
    std::string id;
    std::string direction;
    std::string peer_uri;
    std::optional<std::string> peer_name;
    std::uint64_t started_at = 0;
    bool answered = false;
    std::uint64_t duration_secs = 0;
    std::optional<std::string> end_reason;
    std::optional<std::string> forwarded_to;
    std::optional<std::string> account;
};

// One element of the history view: the record, the name of the contact
// owning its peer and the name of the account that carried it.
struct HistoryItem {
    CallRecord record;
    std::optional<std::string> contact;
    std::optional<std::string> line;
};

template <>
struct RecordTraits<CallRecord> {
    static constexpr std::string_view name = "CallRecord";
    static constexpr std::size_t min_elements = 8;
    static constexpr auto fields = std::make_tuple(
        json_required("id", &CallRecord::id), json_required("direction", &CallRecord::direction),
        json_required("peer_uri", &CallRecord::peer_uri), json_default("peer_name", &CallRecord::peer_name),
        json_required("started_at", &CallRecord::started_at), json_required("answered", &CallRecord::answered),
        json_required("duration_secs", &CallRecord::duration_secs),
        json_default("end_reason", &CallRecord::end_reason), json_default("forwarded_to", &CallRecord::forwarded_to),
        json_default("account", &CallRecord::account));
};

template <>
struct RecordTraits<HistoryItem> {
    static constexpr std::string_view name = "HistoryItem";
    static constexpr std::size_t min_elements = 0;
    static constexpr auto fields = std::make_tuple(json_embed(&HistoryItem::record),
                                                   json_default("contact", &HistoryItem::contact),
                                                   json_default("line", &HistoryItem::line));
};

inline constexpr std::string_view history_file = "history.json";
// The most records the history keeps after a call or a restore.
inline constexpr std::size_t history_limit = 500;

void call_record_to_json(const CallRecord& record, std::string& out);
// "[" records "," separated "]", compact.
void write_history_json(const std::vector<CallRecord>& records, std::string& out);
// At the writer's current depth (the backup's history section).
void call_record_to_json_pretty(const CallRecord& record, JsonWriter& writer);
[[nodiscard]] JsonResult<CallRecord> call_record_from_json(std::string_view text);
[[nodiscard]] JsonResult<CallRecord> call_record_from_value(const JsonValue& value);
void history_item_to_json(const HistoryItem& item, std::string& out);
// The history view reply: the compact array of the items.
[[nodiscard]] std::string history_view_to_json(const std::vector<HistoryItem>& items);

// A call in progress that the telephony side is recording.
struct PendingCall {
    CallRecord record;
    std::optional<std::uint64_t> answered_at;
};

// The history as the application state holds it, behind the history lock:
// every operation below runs with that lock held by the caller.
struct HistoryStore {
    DataFile file;
    std::vector<CallRecord> records;  // newest first
    std::map<std::string, PendingCall> pending;
};

// history.json of the data folder, in file order; a missing, unreadable or
// refused file gives an empty history (an unreadable one is kept aside at the
// first save).
[[nodiscard]] HistoryStore load_history(const std::filesystem::path& data_dir);
void history_insert_front(HistoryStore& store, CallRecord record);
// Drops the records from position n on.
void history_truncate(HistoryStore& store, std::size_t n);
// Rewrites history.json from the whole list.
[[nodiscard]] std::expected<void, std::error_code> save_history(HistoryStore& store);

// A call ended: the record goes first, the list is cut to the limit and saved.
// The list keeps the record even when the save fails.
[[nodiscard]] std::expected<void, std::error_code> history_add_finished(HistoryStore& store, CallRecord record);
// Empties the list and saves; calls in progress stay pending.
[[nodiscard]] std::expected<void, std::error_code> history_clear(HistoryStore& store);
// A backup's records: those whose (id, started_at) the list lacked before
// the merge are appended in the backup's order, the list is sorted newest
// first (equal start times keep their order), cut to the limit and saved.
// The result is how many of the appended records are still there after the
// cut. A failed save leaves the list in memory as it was, like the file.
[[nodiscard]] std::expected<std::size_t, std::error_code> history_merge_restored(HistoryStore& store,
                                                                                 std::vector<CallRecord> records);

}  // namespace solvani
