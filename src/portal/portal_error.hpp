#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace solvani {

struct CredentialError;

// The failure of every provisioning operation; its text is what the commands
// report to the page, what a failed refresh records as its last error, and
// what the help desk shows of a portal failure.
struct PortalError {
    enum class Kind { Message, Revoked, Unreachable, InvalidResponse, Keyring, Io };

    Kind kind = Kind::Message;
    std::string detail;  // what the variant carries; empty for Revoked

    static PortalError message(std::string text) { return {Kind::Message, std::move(text)}; }
    static PortalError revoked() { return {Kind::Revoked, {}}; }
    static PortalError unreachable(std::string cause) { return {Kind::Unreachable, std::move(cause)}; }
    static PortalError invalid_response(std::string cause) { return {Kind::InvalidResponse, std::move(cause)}; }
    static PortalError keyring(const CredentialError& error);
    static PortalError io(const std::error_code& error);

    [[nodiscard]] std::string text() const;
};

// The fixed texts of the address, code and activation-status rules.
inline constexpr std::string_view portal_https_required_text =
    "L'indirizzo del server di attivazione deve iniziare con https://";
inline constexpr std::string_view portal_bad_address_text = "Indirizzo del server non valido";
inline constexpr std::string_view portal_bad_code_text =
    "Codice di attivazione non valido: controlla di averlo copiato tutto";
inline constexpr std::string_view portal_code_refused_text = "Codice di attivazione non valido, scaduto o già usato";
inline constexpr std::string_view portal_too_many_attempts_text = "Troppi tentativi: riprova tra qualche minuto";

}  // namespace solvani
