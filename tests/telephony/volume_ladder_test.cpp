/*
 * Checks that volume_step moves a level along a ladder running from 25 to 400 and holds it at the
 * ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "telephony/volume_ladder.hpp"

namespace solvani {
namespace {

TEST(VolumeLadder, StepsFromOnAndBetweenTheSteps) {
    // The extreme deltas would overflow 32-bit arithmetic that added them to a ladder position.
    constexpr auto int_min = std::numeric_limits<std::int32_t>::min();
    constexpr auto int_max = std::numeric_limits<std::int32_t>::max();
    const struct {
        std::uint32_t current;
        std::int32_t delta;
        // Between rungs, one step lands on the neighbour, so 90 gives 100 or 70; zero rounds up,
        // so 281 gives 400.
        std::uint32_t want;
    } cases[] = {
        {100, 1, 140}, {100, -1, 70}, {90, 1, 100}, {90, -1, 70}, {90, 0, 100}, {10, 1, 25}, {500, -1, 400},
        {500, -2, 280}, {281, 0, 400}, {400, 1, 400}, {25, -1, 25}, {100, 8, 400}, {100, -8, 25}, {0, 0, 25},
        {26, 0, 35}, {35, 0, 35}, {36, 1, 50}, {36, 2, 70}, {500, 0, 400}, {500, 1, 400},
        {std::numeric_limits<std::uint32_t>::max(), -9, 25}, {100, int_max, 400}, {100, int_min, 25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(volume_step(c.current, c.delta), c.want) << c.current << " " << c.delta;
    }
}

}  // namespace
}  // namespace solvani
