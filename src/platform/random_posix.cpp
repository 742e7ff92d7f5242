/*
 * Fills the buffer from getrandom, repeating until it is full.
 */
#include "platform/random.hpp"

#include <cerrno>

#include <sys/random.h>

namespace solvani {

std::expected<void, std::error_code> fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            // Interrupted by a signal before delivering anything, so ask again.
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        // A call may deliver fewer bytes than requested.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace solvani
