#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "scenario.hpp"
#include "simulator.hpp"

namespace solvani::fake_engine {

struct ServerOptions {
    std::filesystem::path folder;
    std::string key;
    sockaddr_storage listen_addr{};
    socklen_t listen_len = 0;
    std::chrono::milliseconds auth_timeout{15000};
    // The program that started the engine; the engine ends when it has.
    pid_t parent = 0;
};

// Runs the control and injection sockets until the engine ends; the exit code.
[[nodiscard]] int run_server(const ServerOptions& options, const Scenario& scenario, Simulator& sim);

// Key comparison whose time does not depend on where the texts differ.
[[nodiscard]] bool keys_equal(std::string_view a, std::string_view b);

}  // namespace solvani::fake_engine
