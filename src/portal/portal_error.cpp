/*
 * Converts credential-store and system errors into PortalError values and renders any PortalError
 * as the Italian text shown to the user.
 */
#include "portal/portal_error.hpp"

#include "platform/describe_error.hpp"
#include "platform/credential_store.hpp"

namespace solvani {

PortalError PortalError::keyring(const CredentialError& error) { return {Kind::Keyring, error.description}; }

PortalError PortalError::io(const std::error_code& error) { return {Kind::Io, describe_error(error)}; }

std::string PortalError::text() const {
    // Message passes its detail through unchanged, Revoked ignores it, and the other kinds put a
    // prefix before it. A new kind without a case would fall through to the bare detail.
    switch (kind) {
        case Kind::Message: return detail;
        case Kind::Revoked: return "questo PC è stato disattivato dal portale";
        case Kind::Unreachable: return "server di attivazione non raggiungibile: " + detail;
        case Kind::InvalidResponse: return "risposta del server di attivazione non valida: " + detail;
        case Kind::Keyring: return "portachiavi di sistema: " + detail;
        case Kind::Io: return "file di configurazione: " + detail;
    }
    return detail;
}

}  // namespace solvani
