/*
 * Keeps the list of finished calls and its JSON forms. Changes are made to the list in memory and
 * then written out as a whole through the store's DataFile, which load_history sets up and each
 * save uses again. A restore works the other way round: it builds the new list aside and puts it
 * in the store only after the write has succeeded.
 */
#include "history/call_history.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace solvani {

void call_record_to_json(const CallRecord& record, std::string& out) { out += to_json_compact(record); }

void write_history_json(const std::vector<CallRecord>& records, std::string& out) { out += to_json_compact(records); }

void call_record_to_json_pretty(const CallRecord& record, JsonWriter& writer) {
    JsonKind<CallRecord>::write(writer, record);
}

JsonResult<CallRecord> call_record_from_json(std::string_view text) { return from_json_text<CallRecord>(text); }

JsonResult<CallRecord> call_record_from_value(const JsonValue& value) { return from_json_value<CallRecord>(value); }

void history_item_to_json(const HistoryItem& item, std::string& out) { out += to_json_compact(item); }

std::string history_view_to_json(const std::vector<HistoryItem>& items) { return to_json_compact(items); }

HistoryStore load_history(const std::filesystem::path& data_dir) {
    HistoryStore store;
    store.file.path = data_dir / history_file;
    store.records = load_data_file(store.file, std::vector<CallRecord>{},
                                   [](std::string_view text) { return from_json_text<std::vector<CallRecord>>(text); });
    return store;
}

void history_insert_front(HistoryStore& store, CallRecord record) {
    store.records.insert(store.records.begin(), std::move(record));
}

void history_truncate(HistoryStore& store, std::size_t n) {
    // The test keeps resize from growing the list: with 3 records and n = 500 nothing changes.
    if (store.records.size() > n) store.records.resize(n);
}

std::expected<void, std::error_code> save_history(HistoryStore& store) {
    std::string text;
    write_history_json(store.records, text);
    return write_data_file(store.file, text);
}

// A full list grows to 501 for a moment, then the cut drops its last record.
std::expected<void, std::error_code> history_add_finished(HistoryStore& store, CallRecord record) {
    history_insert_front(store, std::move(record));
    history_truncate(store, history_limit);
    return save_history(store);
}

// The list stays empty in memory even when the save fails, unlike in a restore.
std::expected<void, std::error_code> history_clear(HistoryStore& store) {
    store.records.clear();
    return save_history(store);
}

std::expected<std::size_t, std::error_code> history_merge_restored(HistoryStore& store,
                                                                   std::vector<CallRecord> records) {
    // Only the calls already stored count as known: the backup's own
    // records are all taken, even where two of them share a pair.
    std::set<std::pair<std::string, std::uint64_t>> known;
    // Both parts must match: a known id with another started_at counts as a new call.
    for (const auto& r : store.records) known.emplace(r.id, r.started_at);
    // Each record with whether the backup brought it, so that the count is
    // of those that survive the cut.
    std::vector<std::pair<CallRecord, bool>> merged;
    merged.reserve(store.records.size() + records.size());
    for (const auto& r : store.records) merged.emplace_back(r, false);
    for (auto& r : records) {
        if (!known.contains({r.id, r.started_at})) merged.emplace_back(std::move(r), true);
    }
    // Stored records were placed first, so at equal start times they stay ahead of restored ones
    // and survive the cut before them.
    std::ranges::stable_sort(merged, [](const auto& a, const auto& b) { return a.first.started_at > b.first.started_at; });
    if (merged.size() > history_limit) merged.resize(history_limit);
    std::vector<CallRecord> list;
    list.reserve(merged.size());
    std::size_t added = 0;
    for (auto& [record, restored] : merged) {
        // With 490 stored calls and 30 older restored ones, 520 are cut to 500 and the result is
        // 10.
        added += restored ? 1 : 0;
        list.push_back(std::move(record));
    }
    // The list in memory changes only once history.json holds it.
    std::string text;
    write_history_json(list, text);
    // The write works on a copy, so a failure leaves the store's DataFile unchanged along with its
    // records.
    DataFile file = store.file;
    if (auto saved = write_data_file(file, text); !saved) return std::unexpected(saved.error());
    store.file = std::move(file);
    store.records = std::move(list);
    return added;
}

}  // namespace solvani
