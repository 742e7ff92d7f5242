/*
 * Follows the slot that holds the current engine: storing puts a new engine in place of the
 * earlier one, and taking it for the exit empties the slot for good. After that a store is
 * refused, a second take gives null and calls fail with the same text as before the first start.
 */
#include <gtest/gtest.h>

#include "engine/engine_slot.hpp"

namespace solvani {
namespace {

// Gives the engine a real child process to own, with no connection behind it. A failed spawn gives
// null, which the caller must check.
std::shared_ptr<Engine> engine_running_sleep() {
    ProcessSpec spec;
#ifdef _WIN32
    spec.program = "C:/windows/system32/ping.exe";  // Windows has no sleep program: 30 pings a second apart
    spec.args = {"-n", "31", "127.0.0.1"};
#else
    spec.program = "/bin/sleep";
    spec.args = {"30"};
#endif
    auto p = spawn_process(spec);
    if (!p) return nullptr;
    return std::make_shared<Engine>(std::filesystem::path(), std::make_shared<PendingRequests>(), std::move(*p),
                                    TcpStream(), new_engine_id());
}

TEST(EngineSlot, AStoredEngineReplacesTheEarlierOneUntilTheExitBegins) {
    Locked<EngineSlot> slot;
    EXPECT_EQ(engine_handle(slot), std::unexpected(std::string("Il motore telefonico non è attivo")));
    auto first = engine_running_sleep();
    auto second = engine_running_sleep();
    ASSERT_TRUE(first && second);
    std::weak_ptr<Engine> first_seen = first;
    ASSERT_TRUE(store_started_engine(slot, first));
    first.reset();
    // Both handles are temporaries that end with this statement, leaving the slot as the only
    // owner before the next store.
    EXPECT_EQ(engine_handle(slot).value(), first_seen.lock());
    // The earlier engine goes with its last handle.
    ASSERT_TRUE(store_started_engine(slot, second));
    EXPECT_TRUE(first_seen.expired());
    EXPECT_EQ(engine_handle(slot).value(), second);

    EXPECT_EQ(take_engine_for_exit(slot), second);
    EXPECT_FALSE(store_started_engine(slot, second));
    EXPECT_EQ(take_engine_for_exit(slot), nullptr);
    EXPECT_EQ(engine_call(slot, "lvversion", std::nullopt),
              std::unexpected(std::string("Il motore telefonico non è attivo")));
}

}  // namespace
}  // namespace solvani
