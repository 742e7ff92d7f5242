#pragma once

#include <string>
#include <string_view>

namespace solvani {

// Drops C0 and C1 controls and the characters " < > \ (values inside the
// engine's account lines).
[[nodiscard]] std::string clean_engine_value(std::string_view text);

}  // namespace solvani
