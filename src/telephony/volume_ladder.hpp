#pragma once

#include <array>
#include <cstdint>

namespace solvani {

// The call volumes the volume buttons step through, in percent.
inline constexpr std::array<std::uint32_t, 9> volume_ladder = {25, 35, 50, 70, 100, 140, 200, 280, 400};
inline constexpr std::uint32_t volume_min = volume_ladder.front();
inline constexpr std::uint32_t volume_max = volume_ladder.back();

// The ladder value `delta` steps away from `current`. A volume between two
// steps counts as the step above it for the first step up and for delta 0,
// so (90, +1) and (90, 0) give 100 and (90, -1) gives 70; anything above 400
// stands just above the top, and the result is always on the ladder.
[[nodiscard]] std::uint32_t volume_step(std::uint32_t current, std::int32_t delta);

}  // namespace solvani
