// The key-panel commands: what reaches keys.json, the state, the watches and
// the window.

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "telephony/engine_on_peer.hpp"
#include "telephony/key_panel_commands.hpp"
#include "telephony/telephony_fixture.hpp"

namespace solvani {
namespace {

// Runs save_keys, get_keys and set_keys_side on a panel store whose file is keys.json in the
// fixture's folder, then checks the file, the state in memory and the effects outside. The
// constructor sets that path before a test body runs, so the saves land where keys_file() reads.
// Panels are compared as reply JSON, which puts one from memory, from disk or from the save's
// result in the same form. Watch requests are seen by the engine's scripted peer, resizes by the
// fixture's host.
struct KeyPanelTest : ::testing::Test {
    KeyPanelTest() {
        f.key_panel.with([&](KeyPanelStore& s) { s.file.path = f.dir.path() / "keys.json"; });
    }
    std::string keys_file() { return read_file(f.dir.path() / "keys.json").value_or("(none)"); }
    TelephonyFixture f;
};

TEST_F(KeyPanelTest, ARefusedPanelChangesNothing) {
    KeyPanel first;
    first.keys[3] = SpeedKey{"Sara", "205"};
    ASSERT_TRUE(save_keys(f.ctx, first));
    const std::string stored = keys_file();

    // Index 11 is the twelfth key, as the message counts from one; a count of 8 leaves room for
    // indexes 0 to 7 only.
    KeyPanel shrink;
    shrink.count = 8;
    shrink.keys[11] = SpeedKey{"", "207"};
    EXPECT_EQ(save_keys(f.ctx, shrink),
              std::unexpected(std::string("Il tasto 12 è programmato: svuotalo prima di ridurre la pulsantiera a 8 tasti")));
    EXPECT_EQ(keys_file(), stored);
    EXPECT_EQ(key_panel_reply_to_json(get_keys(f.ctx)), key_panel_reply_to_json(first));
}

// A stored panel is the validated one, and its numbers get watched.
TEST_F(KeyPanelTest, SavedPanelIsStoredAndWatched) {
    f.store_accounts({make_account("0000000a", "201", "pbx.example", true)});
    f.registrations.with([](auto& m) { m["sip:201@pbx.example"] = JsonValue{{"type", "REGISTER_OK"}}; });
    EngineOnPeer engine(f);
    KeyPanel panel;
    panel.keys[0] = SpeedKey{" Sara ", " 205 "};
    // Ten slots go in and 16 come back, so a short list is padded by the save.
    panel.keys.resize(10);
    panel.side = true;
    auto saved = save_keys(f.ctx, panel);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->keys.size(), 16U);
    EXPECT_EQ(saved->keys[0]->label, "Sara");
    EXPECT_EQ(key_panel_reply_to_json(get_keys(f.ctx)), key_panel_reply_to_json(*saved));
    EXPECT_EQ(key_panel_reply_to_json(key_panel_from_json(keys_file()).value()), key_panel_reply_to_json(*saved));
    // Polled, so the request may reach the peer after save_keys has returned.
    EXPECT_TRUE(eventually([&] { return engine.requests() == std::vector<std::string>{"lvwatch sip:205@pbx.example"}; }));
    EXPECT_TRUE(f.host.taken().empty());  // saving never resizes the window
}

TEST_F(KeyPanelTest, SideIsWrittenThenTheWindowResized) {
    ASSERT_TRUE(set_keys_side(f.ctx, true));
    ASSERT_TRUE(set_keys_side(f.ctx, false));
    EXPECT_EQ(f.host.taken(), (std::vector<std::string>{"resize 740", "resize 380"}));
    EXPECT_NE(keys_file().find("\"side\": false"), std::string::npos) << keys_file();

    // A write that fails: the side changes in memory only, the window stays.
    std::filesystem::remove(f.dir.path() / "keys.json");
    // A directory in the file's place makes the write fail.
    std::filesystem::create_directory(f.dir.path() / "keys.json");
    auto r = set_keys_side(f.ctx, true);
    EXPECT_FALSE(r);
    EXPECT_TRUE(get_keys(f.ctx).side);
    // taken() still holds the two earlier resizes, so 2 means no third was asked for.
    EXPECT_EQ(f.host.taken().size(), 2U);
}

}  // namespace
}  // namespace solvani
