#pragma once

// The page commands of calls and forwarding, whose bodies are the telephony
// layer's (call_commands.hpp, call_forwarding.hpp).

#include <vector>

#include "app/command_binding.hpp"

namespace solvani {

[[nodiscard]] std::vector<CommandBinding> call_commands();

}  // namespace solvani
