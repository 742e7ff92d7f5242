#pragma once

#include <string_view>

namespace solvani {

// Names the calling thread for debuggers and crash reports (best effort).
void set_current_thread_name(std::string_view name);

}  // namespace solvani
