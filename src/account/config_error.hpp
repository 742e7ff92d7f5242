#pragma once

#include <string>
#include <utility>

namespace solvani {

// The failure of the account store, and what the commands that use it report.
struct ConfigError {
    enum class Kind { Message, Keyring, Io, Parse };

    Kind kind = Kind::Message;
    std::string detail;

    static ConfigError message(std::string text) { return {Kind::Message, std::move(text)}; }
    static ConfigError keyring(std::string what) { return {Kind::Keyring, std::move(what)}; }
    static ConfigError io(std::string what) { return {Kind::Io, std::move(what)}; }
    static ConfigError parse(std::string what) { return {Kind::Parse, std::move(what)}; }

    [[nodiscard]] std::string text() const {
        switch (kind) {
            case Kind::Message: return detail;
            case Kind::Keyring: return "portachiavi di sistema: " + detail;
            case Kind::Io: return "file di configurazione: " + detail;
            case Kind::Parse: return "configurazione non leggibile: " + detail;
        }
        return detail;
    }
};

// The command error text of a ConfigError.
[[nodiscard]] inline std::string command_error_fmt(const ConfigError& e) { return e.text(); }

}  // namespace solvani
