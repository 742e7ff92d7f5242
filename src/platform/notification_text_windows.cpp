#include "platform/notification_text.hpp"

namespace solvani {

// The tray balloon and the toast show plain text.
std::string notification_body_text(std::string_view plain) { return std::string(plain); }

}  // namespace solvani
