/*
 * Scales 16-bit samples in place by a percentage, using integers only.
 */
#include "aec/volume_gain.hpp"

#include <algorithm>

namespace solvani::sip_engine {

void apply_volume(std::span<std::int16_t> samples, std::uint32_t percent) {
    percent = std::min(percent, max_volume);
    if (percent == 100) return;
    for (auto& s : samples) {
        // The product needs 32 bits: 20000 at 200 percent gives 40000, which is then stored as
        // 32767.
        const std::int32_t scaled = static_cast<std::int32_t>(s) * static_cast<std::int32_t>(percent) / 100;
        s = static_cast<std::int16_t>(std::clamp<std::int32_t>(scaled, INT16_MIN, INT16_MAX));
    }
}

}  // namespace solvani::sip_engine
