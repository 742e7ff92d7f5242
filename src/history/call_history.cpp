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
    if (store.records.size() > n) store.records.resize(n);
}

std::expected<void, std::error_code> save_history(HistoryStore& store) {
    std::string text;
    write_history_json(store.records, text);
    return write_data_file(store.file, text);
}

std::expected<void, std::error_code> history_add_finished(HistoryStore& store, CallRecord record) {
    history_insert_front(store, std::move(record));
    history_truncate(store, history_limit);
    return save_history(store);
}

std::expected<void, std::error_code> history_clear(HistoryStore& store) {
    store.records.clear();
    return save_history(store);
}

std::expected<void, std::error_code> history_merge_restored(HistoryStore& store, std::vector<CallRecord> records) {
    std::set<std::pair<std::string, std::uint64_t>> known;
    for (const auto& r : store.records) known.emplace(r.id, r.started_at);
    for (auto& r : records) {
        // A record repeated inside the backup is added once.
        if (known.emplace(r.id, r.started_at).second) store.records.push_back(std::move(r));
    }
    std::stable_sort(store.records.begin(), store.records.end(),
                     [](const CallRecord& a, const CallRecord& b) { return a.started_at > b.started_at; });
    history_truncate(store, history_limit);
    return save_history(store);
}

}  // namespace solvani
