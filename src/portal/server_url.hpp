#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "portal/portal_error.hpp"

namespace solvani {

// The portal address as typed or stored → the form that is stored and that
// every request is built on: trimmed, without trailing "/", letters as typed.
// An https address, or plain http towards this machine only (localhost,
// 127.0.0.1, [::1], optionally with a port or a path). Nothing in it may
// change which host a request reaches or what it carries: no user part
// before the host, no query, fragment, backslash, white space or control
// character.
[[nodiscard]] std::expected<std::string, PortalError> normalize_server_url(std::string_view typed);

}  // namespace solvani
