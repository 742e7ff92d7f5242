#include <gtest/gtest.h>

#include "app/command_binding.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "settings/key_panel.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

std::string nulls(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += i ? ",null" : "null";
    return out;
}

std::string reply(std::string_view text) {
    auto r = key_panel_from_json(text);
    return r ? key_panel_reply_to_json(*r) : r.error().message;
}

// Positions (from 1) of the programmed keys.
std::vector<std::size_t> programmed(const KeyPanel& panel) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < panel.keys.size(); ++i) {
        if (panel.keys[i]) out.push_back(i + 1);
    }
    return out;
}

TEST(KeyPanel, WritesEveryMemberToTheByte) {
    const std::string blank16 = "[" + nulls(16) + "]";
    EXPECT_EQ(key_panel_reply_to_json(KeyPanel{}),
              R"({"count":16,"keys":)" + blank16 + R"(,"during_call":"blind","pickup_prefix":"**","side":false})");

    KeyPanel panel{8, {std::nullopt, SpeedKey{"", "201"}}, DuringCall::Consult, "", true};
    JsonWriter w(JsonWriter::Layout::Indented);
    key_panel_to_json_pretty(panel, w);
    EXPECT_EQ(w.take(),
              "{\n  \"count\": 8,\n  \"keys\": [\n    null,\n    {\n      \"label\": \"\",\n      \"number\": \"201\"\n"
              "    }\n  ],\n  \"during_call\": \"consult\",\n  \"pickup_prefix\": \"\",\n  \"side\": true\n}");
    panel.keys.clear();
    EXPECT_EQ(to_json_indented(panel),
              "{\n  \"count\": 8,\n  \"keys\": [],\n  \"during_call\": \"consult\",\n  \"pickup_prefix\": \"\",\n"
              "  \"side\": true\n}");
}

TEST(KeyPanel, ReadersFillAbsentMembersAndRefuseNulls) {
    const std::string defaults = key_panel_reply_to_json(KeyPanel{});
    const std::pair<std::string, std::string> cases[] = {
        {"{}", defaults},
        {"[]", defaults},
        {"[8]", R"({"count":8,"keys":[)" + nulls(16) + R"(],"during_call":"blind","pickup_prefix":"**","side":false})"},
        {R"({"keys":[]})", R"({"count":16,"keys":[],"during_call":"blind","pickup_prefix":"**","side":false})"},
        {R"({"count":0,"keys":[{"number":"201"},["Anna","202"]],"pickup_prefix":"","during_call":{"consult":null}})",
         R"({"count":0,"keys":[{"label":"","number":"201"},{"label":"Anna","number":"202"}],)"
         R"("during_call":"consult","pickup_prefix":"","side":false})"},
        {R"({"keys":[{"label":"Anna"}]})", "missing field `number` at line 1 column 25"},
        {R"({"keys":[["202"]]})", "invalid length 1, expected struct SpeedKey with 2 elements at line 1 column 16"},
        {R"({"keys":[5]})", "invalid type: integer, expected struct SpeedKey at line 1 column 10"},
        {R"({"keys":null})", "invalid type: null, expected a sequence at line 1 column 9"},
        {R"({"keys":[{"label":null,"number":"1"}]})", "invalid type: null, expected a string at line 1 column 19"},
        {R"({"pickup_prefix":null})", "invalid type: null, expected a string at line 1 column 18"},
        {R"({"side":null})", "invalid type: null, expected a boolean at line 1 column 9"},
        {R"({"during_call":"Consult"})", "unknown variant `Consult`, expected `blind` or `consult` at line 1 column 16"},
        {R"({"count":-1})", "invalid value: integer out of range, expected u64 at line 1 column 10"},
        {R"({"count":16.0})", "invalid type: floating point, expected u64 at line 1 column 10"},
        {R"({"side":true,"side":false})", "duplicate field `side` at line 1 column 21"},
        {R"([16,[],"blind","**",false,1])", "invalid length 6, expected fewer elements in array at line 1 column 28"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(reply(text), expected) << text;
}

TEST(KeyPanel, SaveKeysArgumentTakesThePanelMember) {
    auto arg = [](const char* args) {
        return read_arg<KeyPanel>(CallArgs{parse_json_value(args).value()}, "save_keys", "panel");
    };
    auto ok = arg(R"({"panel":{"side":true,"count":32,"side":false}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->count, 32u);
    EXPECT_FALSE(ok->side);
    EXPECT_EQ(arg("{}").error(),
              "invalid args `panel` for command `save_keys`: command save_keys missing required key panel");
    EXPECT_EQ(arg(R"({"panel":"x"})").error(),
              "invalid args `panel` for command `save_keys`: invalid type: string, expected struct KeyPanel");
}

TEST(KeyPanel, FillAppendsCopiesAndKeepsWhatIsThere) {
    SpeedKeys keys{SpeedKey{"a", "1"}};
    speed_keys_fill(keys, 0, SpeedKey{"x", "9"});
    EXPECT_EQ(keys.size(), 1u);
    speed_keys_fill(keys, 3, SpeedKey{"b", "2"});
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0]->number, "1");
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(keys[i]->label, "b");
    EXPECT_TRUE(blank_speed_keys(0).empty());
}

std::string keys_with(std::size_t length, std::vector<std::size_t> at) {
    std::string out = "[";
    for (std::size_t i = 1; i <= length; ++i) {
        if (i > 1) out += ",";
        bool set = false;
        for (auto p : at) set = set || p == i;
        out += set ? R"({"number":")" + std::to_string(i) + "\"}" : "null";
    }
    return out + "]";
}

TEST(KeyPanel, StartUpDerivesTheCountAndPadsOrCuts) {
    struct Case {
        std::string file;
        std::uint64_t count;
        std::vector<std::size_t> programmed;
    };
    const Case cases[] = {
        {R"({"count":8})", 8, {}},
        {R"({"keys":[]})", 16, {}},
        {R"({"count":20,"keys":)" + keys_with(20, {3, 20}) + "}", 32, {3, 20}},
        {R"({"count":20,"keys":)" + keys_with(20, {}) + "}", 16, {}},
        {R"({"count":0,"keys":)" + keys_with(16, {16}) + "}", 16, {16}},
        {R"({"count":0,"keys":)" + keys_with(33, {33}) + "}", 64, {33}},
        {R"({"count":18446744073709551615,"keys":)" + keys_with(65, {65}) + "}", 128, {65}},
        {R"({"count":128,"keys":)" + keys_with(200, {1, 128, 129, 200}) + "}", 128, {1, 128}},
        {R"({"count":8,"keys":)" + keys_with(10, {10}) + "}", 8, {}},
        {R"({"count":8,"keys":[{"label":"only a label"}]})", 16, {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_TRUE(write_file_atomic(dir.path() / "keys.json", c.file));
        const auto store = load_key_panel(dir.path());
        EXPECT_EQ(store.panel.count, c.count) << c.file;
        EXPECT_EQ(store.panel.keys.size(), c.count) << c.file;
        EXPECT_EQ(programmed(store.panel), c.programmed) << c.file;
        // Start-up never writes the file.
        EXPECT_EQ(read_file(dir.path() / "keys.json").value(), c.file);
    }
}

TEST(KeyPanel, AnUnreadableFileIsKeptBesideTheNewOne) {
    TempDir dir;
    const auto path = dir.path() / "keys.json";
    ASSERT_TRUE(write_file_atomic(dir.path() / "keys.json.unreadable", "older copy"));
    const std::string bad = R"({"count":32,"keys":[{"label":"Anna","number":"201"},{"label":"Bruno"}]})";
    ASSERT_TRUE(write_file_atomic(path, bad));
    auto store = load_key_panel(dir.path());
    EXPECT_EQ(key_panel_reply_to_json(store.panel), key_panel_reply_to_json(KeyPanel{}));
    EXPECT_EQ(read_file(path).value(), bad);

    store.panel.side = true;
    ASSERT_TRUE(save_key_panel(store));
    EXPECT_EQ(read_file(dir.path() / "keys.json.unreadable").value(), bad);
    EXPECT_TRUE(load_key_panel(dir.path()).panel.side);
    // Only the first save moves the file aside.
    store.panel.side = false;
    ASSERT_TRUE(save_key_panel(store));
    EXPECT_EQ(read_file(dir.path() / "keys.json.unreadable").value(), bad);

    // A FIFO in place of the file is not waited for, and is kept the same way.
    if (have_fifos) {
        TempDir fifo;
        ASSERT_TRUE(make_fifo(fifo.path() / "keys.json"));
        auto from_fifo = load_key_panel(fifo.path());
        EXPECT_EQ(key_panel_reply_to_json(from_fifo.panel), key_panel_reply_to_json(KeyPanel{}));
        ASSERT_TRUE(save_key_panel(from_fifo));
        EXPECT_TRUE(std::filesystem::is_fifo(fifo.path() / "keys.json.unreadable"));
        EXPECT_EQ(read_file(fifo.path() / "keys.json").value(), to_json_indented(KeyPanel{}));
    }

    // A missing file leaves nothing to keep.
    TempDir fresh;
    auto empty = load_key_panel(fresh.path());
    ASSERT_TRUE(save_key_panel(empty));
    EXPECT_FALSE(std::filesystem::exists(fresh.path() / "keys.json.unreadable"));
    EXPECT_EQ(read_file(fresh.path() / "keys.json").value(), to_json_indented(KeyPanel{}));
}

// The storing check: the first failure in order ends it, with its text; what
// passes is trimmed and has exactly `count` positions.
TEST(KeyPanel, ValidationRefusesInOrderAndNormalises) {
    std::string label24;
    for (int i = 0; i < 24; ++i) label24 += "è";
    struct Case {
        const char* what;
        std::function<void(KeyPanel&)> change;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {"count 20", [](KeyPanel& p) { p.count = 20; }, "Numero di tasti non previsto: scegli 8, 16, 32, 64 o 128"},
        {"programmed key beyond the count",
         [](KeyPanel& p) {
             p.keys.resize(20);
             p.keys[19] = SpeedKey{"", " "};  // looked at before any trimming
             p.keys[3] = SpeedKey{std::string(30, 'x'), "1"};
         },
         "Il tasto 20 è programmato: svuotalo prima di ridurre la pulsantiera a 16 tasti"},
        {"label of 25 characters", [&](KeyPanel& p) { p.keys[2] = SpeedKey{label24 + "a", "1"}; },
         "Tasto 3: il nome può avere al massimo 24 caratteri"},
        {"number with ;", [](KeyPanel& p) { p.keys[0] = SpeedKey{"", "20;1"}; }, "Tasto 1: numero non valido"},
        {"number with a C1 control", [](KeyPanel& p) { p.keys[1] = SpeedKey{"", "2\xC2\x9F" "0"}; },
         "Tasto 2: numero non valido"},
        {"number of 65 bytes", [](KeyPanel& p) { p.keys[1] = SpeedKey{"", std::string(65, '1')}; },
         "Tasto 2: numero non valido"},
        {"pickup code of 7 digits", [](KeyPanel& p) { p.pickup_prefix = "1234567"; },
         "Il codice per rispondere al posto di un collega può contenere solo cifre, * e #"},
        {"pickup code with a letter", [](KeyPanel& p) { p.pickup_prefix = "*8a"; },
         "Il codice per rispondere al posto di un collega può contenere solo cifre, * e #"},
        {"label of 24 accented letters, 64-byte number, empty code",
         [&](KeyPanel& p) {
             p.keys[0] = SpeedKey{label24, std::string(64, '2')};
             p.pickup_prefix = "";
         },
         ""},
    };
    for (const auto& c : cases) {
        KeyPanel panel;
        c.change(panel);
        auto r = validate_key_panel(panel);
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.what;
    }

    KeyPanel panel;
    panel.count = 8;
    panel.keys.resize(20);  // positions beyond 8 are blank: cut
    panel.keys[0] = SpeedKey{"  Sara ", " 205 "};
    panel.keys[1] = SpeedKey{"Perso", " \t "};  // a blank number blanks the position
    panel.pickup_prefix = " *8 ";
    ASSERT_TRUE(validate_key_panel(panel));
    EXPECT_EQ(key_panel_reply_to_json(panel),
              R"({"count":8,"keys":[{"label":"Sara","number":"205"},)" + nulls(7) +
                  R"(],"during_call":"blind","pickup_prefix":"*8","side":false})");
    KeyPanel small;
    small.count = 32;
    ASSERT_TRUE(validate_key_panel(small));
    EXPECT_EQ(small.keys.size(), 32U);
}

}  // namespace
}  // namespace solvani
