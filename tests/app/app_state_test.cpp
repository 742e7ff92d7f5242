/*
 * Checks how the application state is built from its data folder, how Locked values behave when an
 * update fails, and how events reach the desktop. The state tests write files into a temporary
 * folder, build the state over it and flatten the result into a map of texts, which is compared
 * with the expected values or with the state of an empty folder. The folder is also listed before
 * and after, to show that loading changes nothing in it. The Locked and event tests need none of
 * these helpers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <stdexcept>

#include "app/app_state.hpp"
#include "app/events.hpp"
#include "app_fixture.hpp"
#include "platform/atomic_file.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

// Every field as one text, so that a whole state compares at once.
std::map<std::string, std::string> snapshot(AppState& s) {
    std::map<std::string, std::string> out;
    out["audio"] = to_json_compact(s.audio.get());
    out["forward"] = to_json_compact(s.forward.get());
    // Container stores are read inside with(), so the text is made while the callback has the
    // store and no copy is needed outside.
    out["contacts"] = s.contacts.with([](const ContactStore& c) { return to_json_compact(c.contacts); });
    out["history"] = s.history.with([](const HistoryStore& h) {
        return to_json_compact(h.records) + " pending " + std::to_string(h.pending.size());
    });
    out["key_panel"] = s.key_panel.with([](const KeyPanelStore& k) { return to_json_compact(k.panel); });
    out["window_prefs"] = to_json_compact(s.window_prefs.get());
    out["engine"] = s.engine.with([](const EngineSlot& e) { return e.engine ? "set" : "empty"; });
    out["engine_status"] = s.engine_status.get().dump();
    // Joins three counts and the backup mark with spaces: registrations, call accounts, watched
    // plus states, then "backup" or "none". A fresh state gives "0 0 0 none".
    out["maps"] = std::to_string(s.registrations.get().size()) + " " + std::to_string(s.call_accounts.get().size()) +
                  " " + std::to_string(s.ext_watch.with([](const ExtWatch& w) { return w.watched.size() + w.states.size(); })) +
                  " " + (s.pending_backup.get() ? "backup" : "none");
    return out;
}

// The reference result for files that are refused: what a state built over an empty folder holds.
std::map<std::string, std::string> defaults() {
    TempDir empty;
    // The state is a temporary that lives until the whole expression ends, so snapshot can take it
    // by reference. The folder goes away only after the map is made.
    return snapshot(*app_state_new(empty.path()));
}

// Maps each name to its content, or to a marker for anything that is not a regular file. A FIFO
// becomes "<other>" without being opened, because reading it here would block the test itself.
std::map<std::string, std::string> folder_bytes(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        out[e.path().filename().string()] = e.is_regular_file() ? read_file(e.path()).value_or("<unreadable>")
                                            : e.is_directory()  ? "<folder>"
                                                                : "<other>";
    }
    return out;
}

// A failed ASSERT leaves only this helper, not the test that called it; the test is still marked
// as failed.
void put(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(write_file_atomic(dir / name, bytes).has_value());
}

TEST(AppState, EmptyFolderGivesEveryDefault) {
    TempDir dir;
    auto state = app_state_new(dir.path());
    const auto s = snapshot(*state);
    EXPECT_EQ(s.at("audio"), R"({"input":"default","output":"default","echo_cancel":true,"volume":100})");
    EXPECT_EQ(s.at("forward"), R"({"enabled":false,"target":""})");
    EXPECT_EQ(s.at("contacts"), "[]");
    EXPECT_EQ(s.at("history"), "[] pending 0");
    EXPECT_EQ(s.at("window_prefs"), R"({"always_on_top":false,"front_on_ring":true,"close_to":"taskbar"})");
    EXPECT_EQ(s.at("engine_status"), R"({"type":"ENGINE_STARTING"})");
    EXPECT_EQ(s.at("engine"), "empty");
    EXPECT_EQ(s.at("maps"), "0 0 0 none");
    const auto panel = state->key_panel.with([](const KeyPanelStore& k) { return k.panel; });
    EXPECT_EQ(panel.count, 16U);
    EXPECT_EQ(panel.keys.size(), 16U);
    EXPECT_EQ(panel.pickup_prefix, "**");
    EXPECT_EQ(state->accounts_path, dir.path() / "accounts.json");
    EXPECT_EQ(state->legacy_account_path, dir.path() / "account.json");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // nothing written at start
}

TEST(AppState, StoredFilesAreRead) {
    TempDir dir;
    put(dir.path(), "audio.json", R"({"input":"mic","output":"spk","echo_cancel":false,"volume":150})");
    put(dir.path(), "forward.json", R"({"enabled":true,"target":"3331234567"})");
    // front_on_ring is left out on purpose: an absent field takes its default of true and the
    // other two values are still used, unlike the bad values in the next test.
    put(dir.path(), "window.json", R"({"always_on_top":true,"close_to":"tray"})");
    put(dir.path(), "history.json",
        R"([{"id":"c1","direction":"incoming","peer_uri":"sip:1@x","started_at":5,"answered":true,"duration_secs":9}])");
    put(dir.path(), "contacts.json", R"([{"id":"k1","name":"Anna","phones":[]}])");
    const auto s = snapshot(*app_state_new(dir.path()));
    EXPECT_EQ(s.at("audio"), R"({"input":"mic","output":"spk","echo_cancel":false,"volume":150})");
    EXPECT_EQ(s.at("forward"), R"({"enabled":true,"target":"3331234567"})");
    EXPECT_EQ(s.at("window_prefs"), R"({"always_on_top":true,"front_on_ring":true,"close_to":"tray"})");
    EXPECT_NE(s.at("history").find(R"("id":"c1")"), std::string::npos);
    EXPECT_NE(s.at("contacts").find(R"("name":"Anna")"), std::string::npos);
}

// One bad field costs the whole file: its field takes the complete default,
// never a mix, and the file stays as it was.
TEST(AppState, AFileWithOneBadFieldFallsBackWholeAndStaysUntouched) {
    // The other files fail through a text where a bool belongs, an unknown close_to, the
    // during_call value "later", an object where a list belongs, and a number as the second
    // contact's name. The last one must cost the valid first contact too, and a count of 32 must
    // not survive beside the panel's defaults.
    const std::map<std::string, std::string> bad_files = {
        {"audio.json", R"({"input":"mic","echo_cancel":false,"volume":150})"},  // output missing
        {"forward.json", R"({"enabled":"yes","target":"333"})"},
        {"window.json", R"({"always_on_top":true,"close_to":"sideways"})"},
        {"keys.json", R"({"count":32,"keys":[],"during_call":"later"})"},
        {"history.json", R"({"id":"c1"})"},
        {"contacts.json", R"([{"id":"k1","name":"Anna"},{"id":"k2","name":7}])"},
    };
    const auto expected = defaults();
    for (const auto& [name, bytes] : bad_files) {
        TempDir dir;
        put(dir.path(), name, bytes);
        const auto before = folder_bytes(dir.path());
        // The whole state is compared, so a bad file must not disturb the fields that other files
        // fill either.
        EXPECT_EQ(snapshot(*app_state_new(dir.path())), expected) << name;
        EXPECT_EQ(folder_bytes(dir.path()), before) << name;
    }
    // All of them at once, with a folder and FIFOs where files belong: none
    // is waited for (a FIFO would hold open() until someone writes to it).
    TempDir dir;
    for (const auto& [name, bytes] : bad_files) {
        // Two names are left free for FIFOs where the platform has them; elsewhere they are
        // written as ordinary bad files. window.json is left out in either case, since a folder
        // takes its name.
        const bool fifo = have_fifos && (name == "contacts.json" || name == "audio.json");
        if (name != "window.json" && !fifo) put(dir.path(), name, bytes);
    }
    std::filesystem::create_directory(dir.path() / "window.json");
    if (have_fifos) {
        ASSERT_TRUE(make_fifo(dir.path() / "contacts.json"));
        ASSERT_TRUE(make_fifo(dir.path() / "audio.json"));
    }
    const auto before = folder_bytes(dir.path());
    // Built on another thread so that a blocked open() shows as a timeout instead of hanging the
    // test run.
    auto built = std::async(std::launch::async, [&] { return app_state_new(dir.path()); });
    if (built.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "start-up waits on a FIFO";
        // Opening the FIFO for writing releases the reader that waits on it. Without this,
        // built.get() below would wait for ever, and so would the destructor of the future.
        for (const char* fifo : {"contacts.json", "audio.json"}) std::ofstream(dir.path() / fifo) << "";
    }
    EXPECT_EQ(snapshot(*built.get()), expected);
    EXPECT_EQ(folder_bytes(dir.path()), before);
}

TEST(Locked, AFailedUpdateLeavesTheValueAndTheLockFree) {
    Locked<std::vector<int>> list(std::vector<int>{1, 2});
    // The callback changes the vector before it refuses, so the check that follows shows that the
    // change of a refused update is dropped: the list stays {1, 2}, not {1, 2, 3}.
    const auto refused = list.update([](std::vector<int>& v) -> std::expected<void, std::string> {
        v.push_back(3);
        return std::unexpected(std::string("no"));
    });
    EXPECT_FALSE(refused);
    EXPECT_EQ(list.get(), (std::vector<int>{1, 2}));
    // The same for an exception: the vector was already emptied when it was thrown, yet the stored
    // value must be unchanged and the exception must reach the caller.
    EXPECT_THROW(list.update([](std::vector<int>& v) {
        v.clear();
        throw std::runtime_error("midway");
    }),
                 std::runtime_error);
    // with() is only checked for passing the exception on and releasing the lock. This callback
    // changes nothing, so it says nothing about undoing changes.
    EXPECT_THROW(list.with([](std::vector<int>&) -> int { throw std::runtime_error("inside"); }), std::runtime_error);
    EXPECT_EQ(list.get(), (std::vector<int>{1, 2}));  // taken again at once: not poisoned
    // A callback may also report success with a plain bool. This update is kept, which shows that
    // the earlier failures did not block later ones.
    EXPECT_TRUE(list.update([](std::vector<int>& v) {
        v.push_back(3);
        return true;
    }));
    EXPECT_EQ(list.get(), (std::vector<int>{1, 2, 3}));
}

TEST(Events, PayloadKinds) {
    AppFixture f;
    (void)emit_json(f.app, event::sip_event, JsonValue{{"type", "CALL_RINGING"}, {"param", "x"}, {"id", "1"}});
    (void)emit_json(f.app, event::provisioning_changed, JsonValue{{"revoked", true}});
    (void)emit_text(f.app, event::dial_request, "tel:+39 06 \"1\"\\x");
    (void)emit_empty(f.app, event::history_updated);
    (void)emit_empty(f.app, event::contacts_updated);
    // Objects come out with their keys sorted, so id precedes type although it was given last. A
    // text payload becomes a quoted and escaped JSON string, and an event without payload carries
    // null.
    EXPECT_EQ(f.desktop.taken(),
              (std::vector<std::string>{
                  R"(event sip-event {"id":"1","param":"x","type":"CALL_RINGING"})",
                  R"(event provisioning-changed {"revoked":true})",
                  R"(event dial-request "tel:+39 06 \"1\"\\x")",
                  "event history-updated null",
                  "event contacts-updated null",
              }));
}

}  // namespace
}  // namespace solvani
