#pragma once

#include <expected>

#include "json/json_error.hpp"
#include "portal/portal_error.hpp"
#include "portal/provisioning_records.hpp"

namespace solvani {

// The portal's configuration document, read and checked in this order, the
// first fault deciding: the record itself, the account, its password when it
// carries one, then each extension's number.
[[nodiscard]] std::expected<ProvConfig, PortalError> parse_prov_config(const JsonValue& document);

}  // namespace solvani
