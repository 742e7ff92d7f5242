#pragma once

#include <cstdint>

namespace solvani {

// Whole seconds since 1970-01-01 UTC; 0 while the clock stands before then.
[[nodiscard]] std::uint64_t unix_now_secs();

}  // namespace solvani
