#pragma once

// The page commands whose bodies are the telephony layer's: registration
// state, extension states, accounts and the key panel.

#include <vector>

#include "app/command_binding.hpp"

namespace solvani {

[[nodiscard]] std::vector<CommandBinding> telephony_commands();

}  // namespace solvani
