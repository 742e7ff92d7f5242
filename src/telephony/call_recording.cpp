/*
 * Builds the call history from engine events, keyed by call id. A call waits in the store's
 * pending map from its first event until it closes or the engine stops, and is then turned into a
 * finished record. The store functions expect the history lock to be held; the wrappers that take
 * the context acquire it, and emit the update only after releasing it.
 */
#include "telephony/call_recording.hpp"

#include "telephony/engine_events.hpp"
#include "text/unix_time.hpp"

namespace solvani {

namespace {

// Makes an empty text count as absent, so the optional fields of a record hold either real text or
// nothing.
std::optional<std::string> non_empty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

PendingCall new_call(const std::string& id, const JsonValue& event, std::uint64_t now) {
    PendingCall call;
    call.record.id = id;
    call.record.direction = json_string_field(event, "direction").value_or("");
    call.record.peer_uri = json_string_field(event, "peeruri").value_or("");
    call.record.peer_name = non_empty(json_string_field(event, "peerdisplayname"));
    call.record.account = non_empty(json_string_field(event, "accountaor"));
    call.record.started_at = now;
    return call;
}

// The record of a call that ended at `now` for `reason`.
CallRecord finished_record(PendingCall call, std::optional<std::string> reason, std::uint64_t now) {
    CallRecord record = std::move(call.record);
    // Counts from the answer, not from the first ring: answered at 100 and closed at 160 gives 60.
    // If the clock was set back and the close comes at 90, the result is 0, where the unsigned
    // subtraction would wrap to a huge number. An unanswered call keeps its default duration.
    if (record.answered && call.answered_at) record.duration_secs = now >= *call.answered_at ? now - *call.answered_at : 0;
    record.end_reason = std::move(reason);
    return record;
}

}  // namespace

bool apply_call_event(HistoryStore& store, std::string_view type, const JsonValue& event, std::uint64_t now) {
    const auto id = json_string_field(event, "id");
    if (!id) return false;
    if (type == "CALL_INCOMING" || type == "CALL_OUTGOING") {
        // A second opening event with the same id replaces the pending call, so start time and
        // answer begin afresh.
        store.pending.insert_or_assign(*id, new_call(*id, event, now));
        return false;
    }
    const auto it = store.pending.find(*id);
    // Events for an id that is not pending are ignored. A repeated CALL_CLOSED therefore adds no
    // second record.
    if (it == store.pending.end()) return false;
    PendingCall& call = it->second;
    if (type == "CALL_ESTABLISHED") {
        call.record.answered = true;
        // Only the first CALL_ESTABLISHED sets the time; a later one for the same call must not
        // shorten the duration.
        if (!call.answered_at) call.answered_at = now;
        return false;
    }
    if (type != "CALL_CLOSED") return false;
    // The record is moved out before the erase, because `call` refers to the map entry that the
    // erase destroys.
    CallRecord record = finished_record(std::move(call), non_empty(json_string_field(event, "param")), now);
    store.pending.erase(it);
    // A file that cannot be written leaves the record in memory.
    (void)history_add_finished(store, std::move(record));
    return true;
}

std::vector<JsonValue> end_calls_cut_by_stop(HistoryStore& store, std::uint64_t now) {
    std::vector<JsonValue> closes;
    if (store.pending.empty()) return closes;
    // Each pass moves the call's contents out and leaves a hollow entry behind, so the map must
    // not be read again before it is cleared below.
    for (auto& [id, call] : store.pending) {
        CallRecord record = finished_record(std::move(call), std::string(engine_stopped_reason), now);
        JsonValue close{{"event", true},
                        {"class", "call"},
                        {"type", "CALL_CLOSED"},
                        {"id", id},
                        {"direction", record.direction},
                        {"peeruri", record.peer_uri},
                        {"param", std::string(engine_stopped_reason)}};
        // The account is added only when known; with it the event handler can find the line label
        // for this close as for a real one.
        if (record.account) close["accountaor"] = *record.account;
        closes.push_back(std::move(close));
        history_insert_front(store, std::move(record));
    }
    store.pending.clear();
    history_truncate(store, history_limit);
    // As for one call: a file that cannot be written leaves the records in memory.
    (void)save_history(store);
    return closes;
}

std::vector<JsonValue> record_engine_stop(TelephonyContext& ctx) {
    const std::uint64_t now = unix_now_secs();
    auto closes = ctx.history.with([&](HistoryStore& h) { return end_calls_cut_by_stop(h, now); });
    // With no call in progress the history did not change, so the page is not told to reload it.
    if (!closes.empty()) ctx.host.emit_history_updated();
    return closes;
}

void record_call_event(TelephonyContext& ctx, std::string_view type, const JsonValue& event) {
    const std::uint64_t now = ctx.clock();
    const bool completed = ctx.history.with([&](HistoryStore& h) { return apply_call_event(h, type, event, now); });
    if (completed) ctx.host.emit_history_updated();
}

}  // namespace solvani
