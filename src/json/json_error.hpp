#pragma once

#include <expected>
#include <string>

namespace solvani {

// The reader's diagnostic. On the text road it ends with the position of the
// fault (" at line N column M"); on the generic road it carries none, and
// `path` names the member instead ("accounts.list[1].regint"; empty at the
// top).
struct JsonError {
    std::string message;
    std::string path;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

}  // namespace solvani
