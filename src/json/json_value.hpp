#pragma once

#include <nlohmann/json.hpp>

namespace solvani {

// A generic JSON value. Objects keep one entry per key in ascending byte
// order of the keys (std::map with char_traits comparison).
using JsonValue = nlohmann::json;

}  // namespace solvani
