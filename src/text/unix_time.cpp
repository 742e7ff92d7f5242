/*
 * Reads the system clock in whole seconds; a negative count becomes 0 because the unsigned cast
 * would make it huge.
 */
#include "text/unix_time.hpp"

#include <chrono>

namespace solvani {

std::uint64_t unix_now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace solvani
