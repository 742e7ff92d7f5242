/*
 * Moves a call volume along the fixed ladder: a binary search finds its place, the index is
 * shifted by the delta, then clamped to both ends.
 */
#include "telephony/volume_ladder.hpp"

#include <algorithm>

namespace solvani {

std::uint32_t volume_step(std::uint32_t current, std::int32_t delta) {
    const auto above = std::lower_bound(volume_ladder.begin(), volume_ladder.end(), current);
    const std::int64_t g = above - volume_ladder.begin();  // 9 past the top
    const bool on_step = above != volume_ladder.end() && *above == current;
    std::int64_t index = g;
    if (delta > 0) {
        // Between steps, g is already the step above, so reaching it uses up one: (60, +2) has g =
        // 3 and lands on index 4, 100.
        index = on_step ? g + delta : g + delta - 1;
    } else if (delta < 0) {
        index = g + delta;
    }
    index = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(volume_ladder.size()) - 1);
    return volume_ladder[static_cast<std::size_t>(index)];
}

}  // namespace solvani
