#pragma once

// The stand-in's control and injection sockets (server.cpp, over
// socket_ops.hpp) and the few process facilities it needs (server_posix.cpp,
// server_windows.cpp).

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
    // A loopback address, as parse_listen found it.
    std::string listen_host;
    std::uint16_t listen_port = 0;
    bool listen_ipv6 = false;
    std::chrono::milliseconds auth_timeout{15000};
    // The program that started the engine; the engine ends when it has.
    std::int64_t parent = 0;
};

// "127.0.0.1:port" or "[::1]:port" into the options; anything that is not a
// loopback address is refused, with the reason.
[[nodiscard]] bool parse_listen(const std::string& text, ServerOptions& opt, std::string& why);

// The process that started us, and whether it has ended since.
[[nodiscard]] std::int64_t parent_process_id();
[[nodiscard]] bool parent_has_ended(std::int64_t parent);
// Our own environment loses the variable (the key is not kept around).
void remove_environment_variable(const char* name);
// Writing to a closed connection is an error, never the end of the process.
void ignore_broken_pipe();

// Runs the control and injection sockets until the engine ends; the exit code.
[[nodiscard]] int run_server(const ServerOptions& options, const Scenario& scenario, Simulator& sim);

// Key comparison whose time does not depend on where the texts differ.
[[nodiscard]] bool keys_equal(std::string_view a, std::string_view b);

}  // namespace solvani::fake_engine
