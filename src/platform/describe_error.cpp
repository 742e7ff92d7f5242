#include "platform/describe_error.hpp"

namespace solvani {

std::string describe_error(const std::error_code& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

}  // namespace solvani
