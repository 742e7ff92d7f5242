#pragma once

// The engine's command line as the back end gives it, and the one Debian's
// baresip 1.0.0 takes: only the folder and the sounds path carry over (1.0.0
// ends on "-c", and it has no option for the user agent).

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace solvani::sip_engine {

// From `-f <folder> -c -a <agent> [-p <sounds>]` (program name excluded) to
// `-f <folder> [-p <sounds>]`; anything else is refused with the usage text.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> debian_engine_args(
    std::span<const std::string_view> args);

}  // namespace solvani::sip_engine
