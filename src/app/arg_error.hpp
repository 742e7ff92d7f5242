#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace solvani {

// The shell's text for an argument that could not be read.
[[nodiscard]] inline std::string arg_error(std::string_view cmd, std::string_view key, std::string_view cause) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, cause);
}

// The cause given when the argument's key is missing.
[[nodiscard]] inline std::string missing_key_cause(std::string_view cmd, std::string_view key) {
    return fmt::format("command {} missing required key {}", cmd, key);
}

}  // namespace solvani
