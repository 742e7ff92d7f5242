#pragma once

#include <string>
#include <utility>

namespace solvani {

// The failures of the engine link, and the texts that commands show for them.
struct EngineError {
    enum class Kind { BinaryMissing, Io, NotResponding, Ended, AuthFailed, Timeout, Stopped, BadResponse, Refused };

    Kind kind = Kind::Io;
    // The executable's path (BinaryMissing), the system's error text (Io),
    // the command name (Timeout), the reason the engine gave for ending
    // before it listened (Ended) or the refusal text (Refused).
    std::string detail;

    static EngineError binary_missing(std::string path) { return {Kind::BinaryMissing, std::move(path)}; }
    static EngineError io(std::string system_text) { return {Kind::Io, std::move(system_text)}; }
    static EngineError not_responding() { return {Kind::NotResponding, {}}; }
    static EngineError ended(std::string reason) { return {Kind::Ended, std::move(reason)}; }
    static EngineError auth_failed() { return {Kind::AuthFailed, {}}; }
    static EngineError timeout(std::string command) { return {Kind::Timeout, std::move(command)}; }
    static EngineError stopped() { return {Kind::Stopped, {}}; }
    static EngineError bad_response() { return {Kind::BadResponse, {}}; }
    static EngineError refused(std::string text) { return {Kind::Refused, std::move(text)}; }

    [[nodiscard]] std::string text() const {
        switch (kind) {
            case Kind::BinaryMissing: return "motore SIP non trovato: " + detail;
            case Kind::Io: return "errore di I/O: " + detail;
            case Kind::NotResponding: return "il motore SIP non risponde";
            case Kind::Ended: return detail;
            case Kind::AuthFailed: return "autenticazione con il motore SIP non riuscita";
            case Kind::Timeout: return "timeout del comando '" + detail + "'";
            case Kind::Stopped: return "il motore SIP si è fermato";
            case Kind::BadResponse: return "risposta del motore non valida";
            case Kind::Refused: return detail;
        }
        return detail;
    }
};

}  // namespace solvani
