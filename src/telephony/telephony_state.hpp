#pragma once

// The telephony bookkeeping that the application state keeps, each behind
// its own lock there: what the engine last said about each account and call,
// and the extension watches.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "json/json_value.hpp"

namespace solvani {

// Account address (lower case) -> the last registration value {"type","param"}.
using Registrations = std::unordered_map<std::string, JsonValue>;

// Engine call id -> address of the account carrying the call.
using CallAccounts = std::unordered_map<std::string, std::string>;

struct ExtWatch {
    std::unordered_map<std::string, std::string> watched;  // watched URI -> extension number
    std::unordered_map<std::string, std::string> states;   // extension number -> last state
};

// Re-dials of redirected calls, grouped into chains: a call, the call that
// its redirect dialled, the one that call's redirect dialled, and so on
// (redial.hpp).
struct RedialChains {
    using Clock = std::chrono::steady_clock;
    struct Chain {
        Clock::time_point first;  // of the chain's first re-dial
        unsigned redials = 0;
    };
    // A re-dial sent whose call the engine has not announced yet.
    struct Awaiting {
        std::uint64_t serial = 0;
        Clock::time_point sent;
        std::shared_ptr<Chain> chain;
    };
    std::unordered_map<std::string, std::shared_ptr<Chain>> calls;  // call id -> its chain
    std::deque<Awaiting> awaiting;                                  // oldest first
    std::uint64_t next_serial = 1;
};

}  // namespace solvani
