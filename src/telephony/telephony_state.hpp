#pragma once

// The telephony bookkeeping that the application state keeps, each behind
// its own lock there: what the engine last said about each account and call,
// and the extension watches.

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

}  // namespace solvani
