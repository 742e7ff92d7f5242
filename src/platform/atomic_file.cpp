#include "platform/atomic_file.hpp"

namespace solvani {

std::string describe_error(const std::error_code& ec) {
    // The operating system's wording followed by its error number.
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace solvani
