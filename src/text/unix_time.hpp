#pragma once

#include <cstdint>
#include <functional>

namespace solvani {

// Whole seconds since 1970-01-01 UTC; 0 while the clock stands before then.
[[nodiscard]] std::uint64_t unix_now_secs();

// The wall clock as the program reads it (unix_now_secs); tests hand in a
// fixed one so that what they expect comes from the same instant.
using UnixClock = std::function<std::uint64_t()>;

}  // namespace solvani
