#pragma once

// The support view's commands: the support e-mail, handed to the system's
// opener, and the help desk of the portal.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_binding.hpp"

namespace solvani {

class App;

// Composes the support e-mail and hands its link to the desktop's opener;
// the error is the input check's or the opener's text.
[[nodiscard]] std::expected<void, std::string> support_mail(App& app, std::string_view oggetto,
                                                            std::string_view descrizione, bool allega);

// support_mail, support_status, support_create, support_list, support_ticket, support_reply.
[[nodiscard]] std::vector<CommandBinding> support_commands();

}  // namespace solvani
