#pragma once

// The page's provisioning commands (activate_device, provisioning_refresh,
// deactivate_device, provisioning_status), whose bodies are the portal
// client's, and the background refresh loop of the program.

#include <expected>
#include <string>
#include <vector>

#include "app/command_binding.hpp"
#include "portal/refresh_loop.hpp"

namespace solvani {

class App;

[[nodiscard]] std::vector<CommandBinding> provisioning_commands();

// Starts the refresh loop on a thread "prov-refresh" of the application,
// which ends when the application shuts down. Fails once shutting down or
// when no thread can be started.
[[nodiscard]] std::expected<void, std::string> begin_provisioning_loop(App& app, RefreshLoopTiming timing = {});

}  // namespace solvani
