#pragma once

// The player's volume: 0 to 400 percent, samples saturating at full scale.

#include <cstdint>
#include <span>

namespace solvani::sip_engine {

inline constexpr std::uint32_t max_volume = 400;

void apply_volume(std::span<std::int16_t> samples, std::uint32_t percent);

}  // namespace solvani::sip_engine
