#pragma once

// ASCII letter case: A-Z against a-z, every other byte as it is. Account
// addresses are matched and keyed this way.

#include <string>
#include <string_view>

namespace solvani {

[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace solvani
