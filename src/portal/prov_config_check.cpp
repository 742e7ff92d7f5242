/*
 * Reads the portal's JSON document into a ProvConfig and refuses it whole at the first fault, as
 * an invalid_response error.
 */
#include "portal/prov_config_check.hpp"

#include "json/outside_diagnostic.hpp"
#include "text/white_space.hpp"

namespace solvani {

std::expected<ProvConfig, PortalError> parse_prov_config(const JsonValue& document) {
    auto config = prov_config_from_value(document);
    if (!config) return std::unexpected(PortalError::invalid_response(outside_diagnostic(config.error())));
    if (auto valid = validate_account_config(config->account.config); !valid) {
        return std::unexpected(PortalError::invalid_response("account: " + valid.error().text()));
    }
    // A missing password is accepted, since an apply can go on with the stored one; an empty one
    // or one containing a NUL is not.
    if (const auto& password = config->account.password;
        password && (password->empty() || password->find('\0') != std::string::npos)) {
        return std::unexpected(PortalError::invalid_response("password vuota o non valida"));
    }
    // Only the number is required to be non-blank; pbx_contacts has a fallback for a blank name.
    for (const auto& extension : config->extensions) {
        if (is_blank(extension.number)) {
            return std::unexpected(PortalError::invalid_response("interno senza numero: " + extension.name));
        }
    }
    return std::move(*config);
}

}  // namespace solvani
