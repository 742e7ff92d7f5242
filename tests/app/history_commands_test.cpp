/*
 * Runs the history commands through the application with known files on disk and compares the
 * complete JSON answer. A test builds its calls with record(), lets HistoryApp write them beside
 * the contacts and accounts before the state is made, and derives the expected listing from the
 * same records with item(). Later steps change the state in memory or a file in the directory and
 * call again, so the order of those steps decides what a test proves.
 */
#include <gtest/gtest.h>

#include <string>

#include "app_fixture.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

// The id and peer get their quotes here, but account is pasted as raw JSON: pass null, or a string
// that brings its own quotes.
std::string record(const char* id, const char* peer, const char* account) {
    return std::string(R"({"id":")") + id + R"(","direction":"incoming","peer_uri":")" + peer +
           R"(","peer_name":null,"started_at":1700000000,"answered":false,"duration_secs":0,"end_reason":null,)"
           R"("forwarded_to":null,"account":)" + account + "}";
}

struct HistoryApp : AppFixture {
    HistoryApp(const std::string& history, const std::string& contacts, const std::string& accounts)
        : AppFixture(false) {
        EXPECT_TRUE(write_file_atomic(dir.path() / "history.json", history).has_value());
        EXPECT_TRUE(write_file_atomic(dir.path() / "contacts.json", contacts).has_value());
        // An empty text means no accounts.json at all, not an empty file.
        if (!accounts.empty()) {
            EXPECT_TRUE(write_file_atomic(dir.path() / "accounts.json", accounts).has_value());
        }
        // The state must come after the files, since it starts from what the directory holds.
        app.manage(app_state_new(dir.path()));
    }
};

// One number is stored in two forms, +39 06 1234 5678 and 0612345678, so a call from 0612345678
// fits both contacts and only their order picks Anna Rossi.
constexpr const char* contacts_json =
    R"j([{"id":"1","name":"Anna Rossi","phones":[{"label":"Casa","number":"0699"},{"label":"Ufficio","number":"+39 06 1234 5678"}]},)j"
    R"j({"id":"2","name":"Anna (doppia)","phones":[{"label":"Ufficio","number":"0612345678"}]}])j";
// a1 and a2 are the same address in different letter case. The names also cover the fallback: a2
// has no label, so its trimmed display name gives "Ufficio"; a3 has neither, so its username gives
// "casa".
constexpr const char* accounts_json =
    R"({"list":[{"id":"a1","label":" Vecchio ","display_name":"","username":"anna","domain":"pbx.test"},)"
    R"({"id":"a2","label":"","display_name":" Ufficio ","username":"Anna","domain":"PBX.test","enabled":false},)"
    R"({"id":"a3","label":"","display_name":"","username":"casa","domain":"casa.test"}]})";

// The listing's element: the record's fields, then contact and line.
std::string item(const std::string& record_json, const char* contact, const char* line) {
    // Cuts the record's closing brace and appends two fields; contact and line are raw JSON, so a
    // name needs its own quotes.
    return record_json.substr(0, record_json.size() - 1) + R"(,"contact":)" + contact + R"(,"line":)" + line + "}";
}

TEST(HistoryCommands, ListingNamesTheContactAndTheLine) {
    const std::string c1 = record("c1", "sip:0612345678@pbx.test", R"("SIP:ANNA@pbx.TEST")");
    const std::string c2 = record("c2", "sip:0699@pbx.test", R"("sip:casa@casa.test")");
    const std::string c3 = record("c3", "sip:555@pbx.test", R"("sip:gone@pbx.test")");
    const std::string c4 = record("c4", "sip:555@pbx.test", "null");
    HistoryApp f("[" + c1 + "," + c2 + "," + c3 + "," + c4 + "]", contacts_json, accounts_json);
    // The contact stored first wins; of two entries with one address (in other
    // letter case) the later names the line, enabled or not.
    const std::string expected = "[" + item(c1, R"("Anna Rossi")", R"("Ufficio")") + "," +
                                 item(c2, R"("Anna Rossi")", R"("casa")") + "," + item(c3, "null", "null") + "," +
                                 item(c4, "null", "null") + "]";
    EXPECT_EQ(f.call("get_history", "{}"), ok(expected));

    // Names are looked up at every listing; an unreadable account list only
    // leaves the lines out.
    f.app.state().contacts.with([](ContactStore& store) { store.contacts[0].name = "Anna R."; });
    ASSERT_TRUE(write_file_atomic(f.dir.path() / "accounts.json", "{").has_value());
    const std::string later = "[" + item(c1, R"("Anna R.")", "null") + "," + item(c2, R"("Anna R.")", "null") + "," +
                              item(c3, "null", "null") + "," + item(c4, "null", "null") + "]";
    EXPECT_EQ(f.call("get_history", "{}"), ok(later));
}

TEST(HistoryCommands, ClearKeepsCallsInProgressAndReportsAFailedWrite) {
    HistoryApp f("[" + record("c1", "sip:201@pbx.test", "null") + "]", "[]", "");
    // A pending call lives only in memory, so the file can become [] while the count stays 1.
    f.app.state().history.with([](HistoryStore& h) { h.pending["call-1"] = PendingCall{}; });
    EXPECT_EQ(f.call("clear_history", "{}"), ok("null"));
    EXPECT_EQ(slurp(f.dir.path() / "history.json"), "[]");
    EXPECT_EQ(f.app.state().history.with([](const HistoryStore& h) { return h.pending.size(); }), 1U);

    HistoryApp blocked("[" + record("c1", "sip:201@pbx.test", "null") + "]", "[]", "");
    std::filesystem::remove(blocked.dir.path() / "history.json");
    // A directory in the file's place makes the write fail even for a user who may write anywhere.
    std::filesystem::create_directory(blocked.dir.path() / "history.json");
    const Answer failed = blocked.call("clear_history", "{}");
    EXPECT_EQ(failed, err(describe_error(std::make_error_code(std::errc::is_a_directory))));
    // The list in memory is emptied although the command answered with an error.
    EXPECT_EQ(blocked.call("get_history", "{}"), ok("[]"));
}

}  // namespace
}  // namespace solvani
