#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "history/call_history.hpp"
#include "platform/atomic_file.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

CallRecord call(std::string id, std::uint64_t started_at) {
    CallRecord r;
    r.id = std::move(id);
    r.direction = "incoming";
    r.peer_uri = "sip:201@pbx.test";
    r.started_at = started_at;
    return r;
}

std::vector<std::string> ids(const HistoryStore& store) {
    std::vector<std::string> out;
    for (const auto& r : store.records) out.push_back(r.id);
    return out;
}

std::string history_text(std::size_t n) {
    std::vector<CallRecord> records;
    for (std::size_t i = 0; i < n; ++i) records.push_back(call("c" + std::to_string(i), 1000 - i));
    std::string out;
    write_history_json(records, out);
    return out;
}

TEST(CallHistory, WritesEveryKeyInBothForms) {
    CallRecord r = call("a1", 1700000000);
    r.answered = true;
    r.duration_secs = 42;
    r.account = "sip:100@pbx.test";
    std::string out;
    call_record_to_json(r, out);
    EXPECT_EQ(out, R"({"id":"a1","direction":"incoming","peer_uri":"sip:201@pbx.test","peer_name":null,)"
                   R"("started_at":1700000000,"answered":true,"duration_secs":42,"end_reason":null,)"
                   R"("forwarded_to":null,"account":"sip:100@pbx.test"})");
    JsonWriter w(JsonWriter::Layout::Indented);
    call_record_to_json_pretty(r, w);
    EXPECT_EQ(w.take(), "{\n  \"id\": \"a1\",\n  \"direction\": \"incoming\",\n  \"peer_uri\": \"sip:201@pbx.test\",\n"
                        "  \"peer_name\": null,\n  \"started_at\": 1700000000,\n  \"answered\": true,\n"
                        "  \"duration_secs\": 42,\n  \"end_reason\": null,\n  \"forwarded_to\": null,\n"
                        "  \"account\": \"sip:100@pbx.test\"\n}");
    std::string item;
    history_item_to_json({r, "Anna Rossi", std::nullopt}, item);
    EXPECT_EQ(item, out.substr(0, out.size() - 1) + R"(,"contact":"Anna Rossi","line":null})");
    std::string blank;
    history_item_to_json(HistoryItem{}, blank);
    EXPECT_EQ(blank, R"({"id":"","direction":"","peer_uri":"","peer_name":null,"started_at":0,"answered":false,)"
                     R"("duration_secs":0,"end_reason":null,"forwarded_to":null,"account":null,"contact":null,"line":null})");
    std::string empty;
    write_history_json({}, empty);
    EXPECT_EQ(empty, "[]");
    EXPECT_EQ(history_view_to_json({}), "[]");
}

TEST(CallHistory, ReadsRecordsByTheirKinds) {
    auto read = [](std::string_view text) {
        auto r = call_record_from_json(text);
        if (!r) return r.error().message;
        std::string out;
        call_record_to_json(*r, out);
        return out;
    };
    const std::string minimal =
        R"({"id":"x","direction":"OUTGOING","peer_uri":"","peer_name":null,"started_at":5,"answered":false,)"
        R"("duration_secs":0,"end_reason":null,"forwarded_to":null,"account":null})";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":"x","direction":"OUTGOING","peer_uri":"","started_at":5,"answered":false,"duration_secs":0})", minimal},
        {minimal, minimal},
        {R"(["x","OUTGOING","",null,5,false,0,null])", minimal},
        {R"(["x","OUTGOING","",null,5,false,0])",
         "invalid length 7, expected struct CallRecord with 10 elements at line 1 column 34"},
        {R"(["x","OUTGOING","",null,5,false,0,null,null,null,1])",
         "invalid length 11, expected fewer elements in array at line 1 column 51"},
        {R"({"id":"x","direction":"in","peer_uri":"","started_at":-5,"answered":false,"duration_secs":0})",
         "invalid value: integer out of range, expected u64 at line 1 column 55"},
        {R"({"id":"x","direction":"in","peer_uri":"","started_at":5,"answered":false,"duration_secs":1.5})",
         "invalid type: floating point, expected u64 at line 1 column 90"},
        {R"({"id":"x","direction":"in","peer_uri":"","started_at":5,"duration_secs":0})",
         "missing field `answered` at line 1 column 74"},
        {R"({"id":"x","direction":"in","peer_uri":null,"started_at":5,"answered":false,"duration_secs":0})",
         "invalid type: null, expected a string at line 1 column 39"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
    // Parsed documents keep the later of a repeated key.
    auto value = call_record_from_value(parse_json_value(
        R"({"id":"x","direction":"in","peer_uri":"","started_at":5,"answered":false,"duration_secs":0,"id":"y"})")
                                            .value());
    ASSERT_TRUE(value);
    EXPECT_EQ(value->id, "y");
}

TEST(CallHistory, AFinishedCallGoesFirstAndTheListIsCutTo500) {
    TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir.path() / "history.json", history_text(600)));
    auto store = load_history(dir.path());
    ASSERT_EQ(store.records.size(), 600u);
    ASSERT_TRUE(history_add_finished(store, call("new", 2000)));
    ASSERT_EQ(store.records.size(), 500u);
    EXPECT_EQ(store.records[0].id, "new");
    EXPECT_EQ(store.records[1].id, "c0");
    EXPECT_EQ(store.records[499].id, "c498");
    std::string expected;
    write_history_json(store.records, expected);
    EXPECT_EQ(read_file(dir.path() / "history.json").value(), expected);

    history_truncate(store, 500);
    history_truncate(store, 900);
    EXPECT_EQ(store.records.size(), 500u);
}

TEST(CallHistory, AnUnreadableFileGivesAnEmptyHistoryAndIsKept) {
    std::string tenth_without_answered = history_text(10);
    const auto at = tenth_without_answered.rfind("\"answered\":false,");
    tenth_without_answered.erase(at, std::string_view("\"answered\":false,").size());
    const std::string files[] = {
        tenth_without_answered, R"({"id":"x"})", "", "\xEF\xBB\xBF[]", history_text(2) + "x",
    };
    for (const auto& text : files) {
        TempDir dir;
        const auto path = dir.path() / "history.json";
        ASSERT_TRUE(write_file_atomic(path, text));
        auto store = load_history(dir.path());
        EXPECT_TRUE(store.records.empty()) << text;
        EXPECT_EQ(read_file(path).value(), text);
        ASSERT_TRUE(history_add_finished(store, call("only", 1)));
        EXPECT_EQ(read_file(dir.path() / "history.json.unreadable").value(), text);
        EXPECT_EQ(ids(load_history(dir.path())), std::vector<std::string>{"only"});
    }
    TempDir none;
    auto store = load_history(none.path());
    EXPECT_TRUE(store.records.empty());
    EXPECT_FALSE(std::filesystem::exists(none.path() / "history.json"));
    ASSERT_TRUE(save_history(store));
    EXPECT_EQ(read_file(none.path() / "history.json").value(), "[]");
    EXPECT_FALSE(std::filesystem::exists(none.path() / "history.json.unreadable"));
}

TEST(CallHistory, ClearingKeepsCallsInProgress) {
    TempDir dir;
    auto store = load_history(dir.path());
    ASSERT_TRUE(history_add_finished(store, call("old", 1)));
    store.pending["live"] = PendingCall{call("live", 2), std::nullopt};
    ASSERT_TRUE(history_clear(store));
    EXPECT_EQ(read_file(dir.path() / "history.json").value(), "[]");
    auto pending = store.pending.extract("live");
    ASSERT_FALSE(pending.empty());
    ASSERT_TRUE(history_add_finished(store, pending.mapped().record));
    EXPECT_EQ(ids(store), std::vector<std::string>{"live"});
}

TEST(CallHistory, AFailedSaveKeepsTheRecordInTheList) {
    TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir.path() / "blocker", "a file where the folder should be"));
    auto store = load_history(dir.path() / "blocker");
    EXPECT_FALSE(history_add_finished(store, call("kept", 1)));
    EXPECT_EQ(ids(store), std::vector<std::string>{"kept"});
}

TEST(CallHistory, RestoreAddsNewCallsInAStableNewestFirstOrder) {
    TempDir dir;
    auto store = load_history(dir.path());
    store.records = {call("a", 30), call("b", 20), call("c", 20)};
    // b/20 is stored already; a/10 differs in its start; the two e/40 are both new.
    std::vector<CallRecord> backup = {call("b", 20), call("d", 20), call("e", 40), call("a", 10), call("e", 40)};
    EXPECT_EQ(history_merge_restored(store, backup), 4u);
    EXPECT_EQ(ids(store), (std::vector<std::string>{"e", "e", "a", "b", "c", "d", "a"}));
    EXPECT_EQ(ids(load_history(dir.path())), ids(store));

    // 480 stored and 50 older ones: only the 20 that survive the cut to 500 count.
    store.records.clear();
    for (std::uint64_t i = 0; i < 480; ++i) store.records.push_back(call("s" + std::to_string(i), 10000 - i));
    std::vector<CallRecord> older;
    for (std::uint64_t i = 0; i < 50; ++i) older.push_back(call("o" + std::to_string(i), 5000 - i));
    EXPECT_EQ(history_merge_restored(store, older), 20u);
    ASSERT_EQ(store.records.size(), 500u);
    EXPECT_EQ(store.records.front().id, "s0");
    EXPECT_EQ(store.records[480].id, "o0");
    EXPECT_EQ(store.records.back().id, "o19");

    // A merge whose save fails leaves the list as the file has it.
    ASSERT_TRUE(write_file_atomic(dir.path() / "blocker", "a file where the folder should be"));
    auto blocked = load_history(dir.path() / "blocker");
    blocked.records = {call("a", 30)};
    EXPECT_FALSE(history_merge_restored(blocked, {call("b", 40)}));
    EXPECT_EQ(ids(blocked), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace solvani
