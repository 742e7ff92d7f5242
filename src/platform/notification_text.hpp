#pragma once

// The body of a desktop notification as the system's notification server
// reads it. Linux servers take the body as markup, so a caller's name such
// as "<b>Anna</b> & co" must be escaped to be shown as it is; Windows shows
// the text as given.

#include <string>
#include <string_view>

namespace solvani {

[[nodiscard]] std::string notification_body_text(std::string_view plain);

}  // namespace solvani
