#pragma once

#include <string>
#include <system_error>

namespace solvani {

// The system's description of an error, as shown inside error texts: its
// wording followed by its number, "No such file or directory (os error 2)".
[[nodiscard]] std::string describe_error(const std::error_code& ec);

}  // namespace solvani
