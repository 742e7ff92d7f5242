#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json/json_value.hpp"

namespace solvani::fake_engine {

// One step of a simulated outgoing call, taken `after_ms` after the previous one.
struct CallStep {
    std::string type;
    std::string param;
    std::uint32_t after_ms = 0;
};

// What the test asks of this run (the file named by FAKE_ENGINE_SCENARIO).
struct Scenario {
    std::string version = "2";
    bool listen = true;
    bool exit_at_once = false;
    bool ignore_quit = false;
    std::map<std::string, std::string> refuse;       // command -> refusal text
    std::map<std::string, std::uint32_t> delay_ms;   // command -> reply delay
    std::set<std::string> unanswered;                // commands that get no reply
    JsonValue devices;                               // the "lvdevices" listing
    std::vector<std::string> device_lines;           // printed to the log at start and on "lvdevices"
    std::map<std::string, std::string> ext_states;   // watched URI -> state; others are "free"
    std::map<std::string, std::string> refuse_accounts;  // account address -> refusal text for its "lvua"
    bool silent_registration = false;                // accounts get no registration events (tests inject them)
    std::vector<CallStep> outgoing;                  // progress of an outgoing call
    std::map<std::string, std::vector<CallStep>> outgoing_by_target;
    std::string transfer_fails;                      // non-empty: blind transfers fail with this text
    std::string stop_reading_after;                  // command after whose reply the control connection is no longer read
};

[[nodiscard]] Scenario default_scenario();

// Reads the scenario file; keys that are absent keep their defaults.
[[nodiscard]] std::expected<Scenario, std::string> load_scenario(const std::filesystem::path& file);

}  // namespace solvani::fake_engine
