#pragma once

namespace solvani {

// How urgently the window asks for the user's attention (an incoming call is
// critical; a message is informational).
enum class Attention { Critical, Informational };

}  // namespace solvani
