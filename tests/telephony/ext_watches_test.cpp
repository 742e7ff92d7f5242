// Which extensions are watched, and the differences sent to the engine.

#include <gtest/gtest.h>

#include "telephony/engine_on_peer.hpp"
#include "telephony/ext_watches.hpp"
#include "telephony/telephony_fixture.hpp"

namespace solvani {
namespace {

using Lines = std::vector<std::string>;

Contact contact(std::string name, std::vector<Phone> phones) {
    Contact c;
    c.id = name;
    c.name = std::move(name);
    c.phones = std::move(phones);
    return c;
}

void set_keys(TelephonyFixture& f, std::vector<std::string> numbers) {
    f.key_panel.with([&](KeyPanelStore& s) {
        s.panel.keys = blank_speed_keys(16);
        for (std::size_t i = 0; i < numbers.size(); ++i) s.panel.keys[i] = SpeedKey{"", numbers[i]};
    });
}

void registered(TelephonyFixture& f, const std::string& aor, const char* type = "REGISTER_OK") {
    f.registrations.with([&](Registrations& m) { m[aor] = JsonValue{{"type", type}}; });
}

// An office account and, second, a PBX account; both registered.
void two_accounts(TelephonyFixture& f) {
    f.store_accounts({make_account("0000000a", "100", "office.example"),
                      make_account("0000000b", "201", "pbx.example", true)});
    registered(f, "sip:100@office.example");
    registered(f, "sip:201@pbx.example");
}

struct WatchTest : ::testing::Test {
    WatchTest() { two_accounts(f); }
    TelephonyFixture f;
};

// Phones labelled exactly "Interno" and keys of 2 to 6 ASCII digits, in that
// order, through the first registered PBX account; one URI per extension.
TEST_F(WatchTest, CandidatesComeFromInternalPhonesAndShortKeys) {
    f.contacts.with([](ContactStore& s) {
        s.contacts = {contact("Sara", {{"Interno", " 205 "}, {"Cellulare", "3331234567"}}),
                      contact("Ugo", {{"interno", "206"}, {" Interno", "207"}, {"Interno ", "208"}}),
                      contact("Vera", {{"Interno", "2-09"}, {"Interno", "ab"}})};
    });
    set_keys(f, {"21", "21000", "210000", "2", "2100000", "21a", "*21", "21#", "205", " 22 "});
    EngineOnPeer engine(f);
    refresh_ext_watches(f.ctx);
    EXPECT_EQ(engine.requests(),
              Lines{"lvwatch sip:205@pbx.example sip:209@pbx.example sip:21@pbx.example sip:21000@pbx.example "
                    "sip:210000@pbx.example sip:22@pbx.example"});
    const auto watched = f.ext_watch.get().watched;
    EXPECT_EQ(watched.size(), 6U);
    EXPECT_EQ(watched.at("sip:205@pbx.example"), "205");  // the key came last
    EXPECT_EQ(watched.at("sip:22@pbx.example"), " 22 ");
}

// Only the differences go out: nothing when nothing changed, lvunwatch for
// what left, lvwatch for what came; a removed extension loses its state.
TEST_F(WatchTest, OnlyTheDifferencesAreSent) {
    set_keys(f, {"205", "206"});
    EngineOnPeer engine(f);
    refresh_ext_watches(f.ctx);
    refresh_ext_watches(f.ctx);
    EXPECT_EQ(engine.requests(), Lines{"lvwatch sip:205@pbx.example sip:206@pbx.example"});

    f.ext_watch.with([](ExtWatch& w) { w.states = {{"205", "busy"}, {"206", "free"}}; });
    set_keys(f, {"206", "207"});
    refresh_ext_watches(f.ctx);
    EXPECT_EQ(engine.requests(), (Lines{"lvwatch sip:205@pbx.example sip:206@pbx.example",
                                        "lvunwatch sip:205@pbx.example", "lvwatch sip:207@pbx.example"}));
    EXPECT_EQ(get_ext_states(f.ctx), (std::unordered_map<std::string, std::string>{{"206", "free"}}));
}

// Without a registered PBX account nothing is watched: a PBX account still
// registering, refused, disabled or not registering at all (regint 0)
// removes every watch.
TEST(WatchRules, NoRegisteredPbxAccountRemovesEveryWatch) {
    struct Case {
        const char* what;
        std::function<void(TelephonyFixture&)> change;
    };
    const Case cases[] = {
        {"registering", [](TelephonyFixture& t) { registered(t, "sip:201@pbx.example", "REGISTERING"); }},
        {"refused", [](TelephonyFixture& t) { registered(t, "sip:201@pbx.example", "REGISTER_FAIL"); }},
        {"disabled",
         [](TelephonyFixture& t) {
             auto a = t.stored_accounts();
             a.list[1].enabled = false;
             t.store_accounts(a.list);
         }},
        {"regint 0",
         [](TelephonyFixture& t) {
             auto a = t.stored_accounts();
             a.list[1].config.regint = 0;
             t.store_accounts(a.list);
         }},
    };
    for (const auto& c : cases) {
        TelephonyFixture g;
        two_accounts(g);
        set_keys(g, {"205"});
        EngineOnPeer engine(g);
        refresh_ext_watches(g.ctx);
        c.change(g);
        refresh_ext_watches(g.ctx);
        EXPECT_EQ(engine.requests(), (Lines{"lvwatch sip:205@pbx.example", "lvunwatch sip:205@pbx.example"})) << c.what;
        EXPECT_TRUE(g.ext_watch.get().watched.empty()) << c.what;
    }
}

// A refused lvwatch takes its URIs back out, with any state that came for
// them meanwhile, so that the next refresh sends them again.
TEST_F(WatchTest, ARefusedWatchIsTakenBackAndTriedAgain) {
    set_keys(f, {"205"});
    std::atomic<int> watches{0};
    EngineOnPeer engine(f, [&](const JsonValue& r) -> std::optional<std::string> {
        if (r.at("command") == "lvwatch" && watches++ == 1) {
            on_engine_event(f.ctx,
                            JsonValue{{"event", true}, {"type", "EXT_STATE"}, {"uri", "sip:206@pbx.example"},
                                      {"state", "busy"}},
                            {});
            return R"(,"ok":false,"data":"no")";
        }
        return R"(,"ok":true,"data":"")";
    });
    refresh_ext_watches(f.ctx);
    set_keys(f, {"206"});
    refresh_ext_watches(f.ctx);
    const ExtWatch after = f.ext_watch.get();
    EXPECT_TRUE(after.watched.empty());
    EXPECT_TRUE(after.states.empty());
    refresh_ext_watches(f.ctx);
    EXPECT_EQ(engine.requests(), (Lines{"lvwatch sip:205@pbx.example", "lvunwatch sip:205@pbx.example",
                                        "lvwatch sip:206@pbx.example", "lvwatch sip:206@pbx.example"}));
    EXPECT_EQ(f.ext_watch.get().watched.size(), 1U);
}

TEST_F(WatchTest, WithoutAnEngineNothingChanges) {
    set_keys(f, {"205"});
    refresh_ext_watches(f.ctx);
    EXPECT_TRUE(f.ext_watch.get().watched.empty());
}

TEST_F(WatchTest, ClearingForgetsEverythingAndDropsAllWatches) {
    set_keys(f, {"205"});
    EngineOnPeer engine(f);
    refresh_ext_watches(f.ctx);
    f.ext_watch.with([](ExtWatch& w) { w.states["205"] = "busy"; });
    clear_ext_watches(f.ctx, *engine_handle(f.ctx.engine).value());
    EXPECT_TRUE(f.ext_watch.get().watched.empty());
    EXPECT_TRUE(get_ext_states(f.ctx).empty());
    EXPECT_EQ(engine.requests().back(), "lvunwatch *");
}

}  // namespace
}  // namespace solvani
