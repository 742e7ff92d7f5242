/*
 * Feeds events straight into on_engine_event, then checks the fixture's shared state and the lines
 * its host recorded for the page. A stop clears the engine slot, the registrations and the call
 * accounts together, but only if it concerns the engine now in the slot. Registration events fill
 * the map that watch refreshes rely on, and extension states take a separate route to the page.
 */
#include <gtest/gtest.h>

#include "engine/engine_commands.hpp"
#include "telephony/engine_events.hpp"
#include "telephony/engine_on_peer.hpp"
#include "telephony/telephony_fixture.hpp"

namespace solvani {
namespace {

// An Engine without a connection whose process runs (sleep) or has ended.
std::shared_ptr<Engine> bare_engine(bool running) {
    ProcessSpec spec;
    spec.program = running ? "/bin/sleep" : "/bin/true";
    // Long enough for the process to be still running while its case is checked.
    if (running) spec.args = {"30"};
    auto p = spawn_process(spec);
    if (!p) return nullptr;
    // Waiting here makes sure the process has ended before the event is handled; otherwise the
    // "slot engine ended" case would depend on timing.
    if (!running) (void)p->wait();
    return std::make_shared<Engine>(std::filesystem::path(), std::make_shared<PendingRequests>(), std::move(*p),
                                    TcpStream(), new_engine_id());
}

// The whole status as compact text, so that a leftover or extra field fails the comparison too.
std::string status(TelephonyFixture& f) { return f.engine_status.get().dump(); }

TEST(EngineEvents, StopOfAReplacedEngineLeavesTheRunningOneAlone) {
    struct Case {
        const char* what;
        bool has_engine, running, same, connection_ended;
        bool stops;
    };
    // A stop is ignored in two cases. When another engine's connection ends while the slot's
    // process runs, it is the late end of a replaced engine; the same event with that process
    // ended does clear the state. When the running engine itself announces the stop and its
    // connection is still open, the state also stays, and the first such row with connection_ended
    // true shows it being cleared.
    const Case cases[] = {
        {"empty slot", false, false, false, true, true},
        {"end of that engine's connection, process still running", true, true, true, true, true},
        {"end of another engine's connection, slot engine running", true, true, false, true, false},
        {"end of another engine's connection, slot engine ended", true, false, false, true, true},
        {"sent by the running engine itself", true, true, true, false, false},
    };
    const JsonValue stopped = {{"event", true}, {"class", "engine"}, {"type", "ENGINE_STOPPED"}};
    for (const auto& c : cases) {
        TelephonyFixture f;
        std::shared_ptr<Engine> engine = c.has_engine ? bare_engine(c.running) : nullptr;
        // A weak pointer can tell whether the engine was destroyed without keeping it alive.
        std::weak_ptr<Engine> watch = engine;
        f.engine.with([&](EngineSlot& s) { s.engine = engine; });
        // Status, registrations and call accounts all start filled, so that both clearing them and
        // leaving them alone can be seen.
        f.engine_status.set(JsonValue{{"type", "ENGINE_READY"}});
        f.registrations.with([](auto& m) { m["sip:a@b"] = JsonValue{{"type", "REGISTER_OK"}}; });
        f.call_accounts.with([](auto& m) { m["c1"] = "sip:a@b"; });
        const EngineEventSource source{c.same ? engine->id() : new_engine_id(), c.connection_ended};
        // The id has to be read before this reset, and the reset has to come before the event: a
        // reference still held here would keep the engine alive and watch.expired() would be false
        // after a stop.
        engine.reset();
        on_engine_event(f.ctx, stopped, source);
        EXPECT_EQ(status(f), c.stops ? R"({"type":"ENGINE_STOPPED"})" : R"({"type":"ENGINE_READY"})") << c.what;
        EXPECT_EQ(f.registrations.get().size(), c.stops ? 0U : 1U) << c.what;
        EXPECT_EQ(f.call_accounts.get().size(), c.stops ? 0U : 1U) << c.what;
        // Stopped: the slot is empty and its engine destroyed.
        EXPECT_EQ(watch.expired(), c.stops) << c.what;
        // Whatever it changed, the page hears of it.
        EXPECT_EQ(f.host.taken(),
                  std::vector<std::string>{R"(sip-event {"class":"engine","event":true,"type":"ENGINE_STOPPED"})"})
            << c.what;
    }
}

JsonValue event(std::string_view text) { return parse_json_value(text).value(); }

// A default source will do, as the tests below send no ENGINE_STOPPED.
void send(TelephonyFixture& f, std::string_view text) { on_engine_event(f.ctx, event(text), EngineEventSource{}); }

// Registration events keep the last value of each account under its address
// in lower case, "param" as it came (null when absent), and all go on to the
// page unchanged.
TEST(EngineEvents, RegistrationEventsKeepTheLastValuePerAddress) {
    TelephonyFixture f;
    // Six events, four entries: the last two have an empty address and one that is not text, so
    // there is no key to store them under, yet they still reach the page. The UNREGISTERING event
    // has no "class" and is recorded all the same.
    const char* events[] = {
        R"({"class":"register","event":true,"type":"REGISTER_FAIL","accountaor":"sip:Anna@PBX.example","param":"403 Forbidden"})",
        R"({"class":"register","event":true,"type":"REGISTERING","accountaor":"sip:bruno@pbx.example"})",
        R"({"event":true,"type":"UNREGISTERING","accountaor":"sip:carla@pbx.example","param":{"code":3}})",
        R"({"class":"register","event":true,"type":"FALLBACK_OK","accountaor":"sip:dario@pbx.example","param":7})",
        R"({"class":"register","event":true,"type":"REGISTERING","accountaor":""})",
        R"({"class":"register","event":true,"type":"REGISTERING","accountaor":5})",
    };
    for (const char* e : events) send(f, e);
    const auto regs = f.registrations.get();
    EXPECT_EQ(regs.size(), 4U);
    EXPECT_EQ(regs.at("sip:anna@pbx.example").dump(), R"({"param":"403 Forbidden","type":"REGISTER_FAIL"})");
    EXPECT_EQ(regs.at("sip:bruno@pbx.example").dump(), R"({"param":null,"type":"REGISTERING"})");
    EXPECT_EQ(regs.at("sip:carla@pbx.example").dump(), R"({"param":{"code":3},"type":"UNREGISTERING"})");
    EXPECT_EQ(regs.at("sip:dario@pbx.example").dump(), R"({"param":7,"type":"FALLBACK_OK"})");
    const auto lines = f.host.taken();
    ASSERT_EQ(lines.size(), std::size(events));
    EXPECT_EQ(lines[0],
              R"(sip-event {"accountaor":"sip:Anna@PBX.example","class":"register","event":true,"param":"403 Forbidden","type":"REGISTER_FAIL"})");

    // The address differs from the first event's only in case, so it lands on the same key and
    // replaces the 403 entry with the new type and param.
    send(f, R"({"class":"register","event":true,"type":"REGISTER_OK","accountaor":"SIP:anna@pbx.EXAMPLE","param":"200 OK"})");
    EXPECT_EQ(f.registrations.get().at("sip:anna@pbx.example").dump(), R"({"param":"200 OK","type":"REGISTER_OK"})");
}

// A REGISTER_OK starts a watch refresh, with or without an account: here the
// PBX account has registered before, and a REGISTER_OK without "accountaor"
// makes its extension watched.
TEST(EngineEvents, RegisterOkRefreshesTheWatchesEvenWithoutAnAccount) {
    TelephonyFixture f;
    f.store_accounts({make_account("0000000a", "201", "pbx.example", true)});
    // The event below carries no address and cannot add this entry, so the account has to be
    // registered beforehand; the map still has one entry afterwards.
    f.registrations.with([](auto& m) { m["sip:201@pbx.example"] = JsonValue{{"type", "REGISTER_OK"}}; });
    f.key_panel.with([](KeyPanelStore& s) { s.panel.keys[0] = SpeedKey{"Sara", "205"}; });
    EngineOnPeer engine(f);
    send(f, R"({"class":"register","event":true,"type":"REGISTER_OK"})");
    EXPECT_EQ(f.registrations.get().size(), 1U);
    // The request is not sure to have arrived when send returns, so the test waits for it before
    // comparing.
    ASSERT_TRUE(eventually([&] { return engine.requests().size() == 1; }));
    EXPECT_EQ(engine.requests(), std::vector<std::string>{"lvwatch sip:205@pbx.example"});
}

// An extension state reaches the page as "ext-state" for a watched URI (the
// URI compared byte for byte), never as "sip-event"; a state left out is
// "unknown".
TEST(EngineEvents, ExtensionStatesOfWatchedUrisOnly) {
    TelephonyFixture f;
    // Maps the watched URI to the extension, and the page is told the extension: "205", not the
    // address.
    f.ext_watch.with([](ExtWatch& w) { w.watched["sip:205@pbx.example"] = "205"; });
    send(f, R"({"class":"presence","event":true,"type":"EXT_STATE","uri":"sip:205@pbx.example","state":"busy"})");
    // Same host in capitals: unlike registration addresses, this one is not brought to lower case,
    // so it matches no watched URI and "free" is dropped.
    send(f, R"({"class":"presence","event":true,"type":"EXT_STATE","uri":"sip:205@PBX.example","state":"free"})");
    send(f, R"({"class":"presence","event":true,"type":"EXT_STATE","uri":"sip:206@pbx.example","state":"free"})");
    EXPECT_EQ(f.host.taken(), std::vector<std::string>{"ext-state 205 busy"});
    send(f, R"({"event":true,"type":"EXT_STATE","uri":"sip:205@pbx.example"})");
    EXPECT_EQ(f.host.taken().back(), "ext-state 205 unknown");
    // States are kept per extension and only the last one stays: "unknown" has replaced "busy",
    // and the unwatched URIs left no entry.
    EXPECT_EQ(f.ext_watch.get().states, (std::unordered_map<std::string, std::string>{{"205", "unknown"}}));
}

}  // namespace
}  // namespace solvani
