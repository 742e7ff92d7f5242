#include <gtest/gtest.h>

#include "engine/engine_commands.hpp"
#include "telephony/engine_events.hpp"
#include "telephony/telephony_fixture.hpp"

namespace solvani {
namespace {

// An Engine without a connection whose process runs (sleep) or has ended.
std::shared_ptr<Engine> bare_engine(bool running) {
    ProcessSpec spec;
    spec.program = running ? "/bin/sleep" : "/bin/true";
    if (running) spec.args = {"30"};
    auto p = spawn_process(spec);
    if (!p) return nullptr;
    if (!running) (void)p->wait();
    return std::make_shared<Engine>(std::filesystem::path(), std::make_shared<PendingRequests>(), std::move(*p),
                                    TcpStream(), new_engine_id());
}

std::string status(TelephonyFixture& f) { return f.engine_status.get().dump(); }

TEST(EngineEvents, StopOfAReplacedEngineLeavesTheRunningOneAlone) {
    struct Case {
        const char* what;
        bool has_engine, running, same, connection_ended;
        bool stops;
    };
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
        std::weak_ptr<Engine> watch = engine;
        f.engine.with([&](EngineSlot& s) { s.engine = engine; });
        f.engine_status.set(JsonValue{{"type", "ENGINE_READY"}});
        f.registrations.with([](auto& m) { m["sip:a@b"] = JsonValue{{"type", "REGISTER_OK"}}; });
        f.call_accounts.with([](auto& m) { m["c1"] = "sip:a@b"; });
        const EngineEventSource source{c.same ? engine->id() : new_engine_id(), c.connection_ended};
        engine.reset();
        on_engine_event(f.ctx, stopped, source);
        EXPECT_EQ(status(f), c.stops ? R"({"type":"ENGINE_STOPPED"})" : R"({"type":"ENGINE_READY"})") << c.what;
        EXPECT_EQ(f.registrations.get().size(), c.stops ? 0U : 1U) << c.what;
        EXPECT_EQ(f.call_accounts.get().size(), c.stops ? 0U : 1U) << c.what;
        // Stopped: the slot is empty and its engine destroyed.
        EXPECT_EQ(watch.expired(), c.stops) << c.what;
        EXPECT_TRUE(f.host.taken().empty()) << c.what;  // nothing reaches the page yet
    }
}

}  // namespace
}  // namespace solvani
