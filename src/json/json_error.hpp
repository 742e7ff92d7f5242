#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace solvani {

// A generic JSON value. Objects keep one entry per key in ascending byte
// order of the keys (std::map with char_traits comparison).
using JsonValue = nlohmann::json;

// The reader's diagnostic. On the text road it ends with the position of the
// fault (" at line N column M"); on the generic road it carries none.
struct JsonError {
    std::string message;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

}  // namespace solvani
