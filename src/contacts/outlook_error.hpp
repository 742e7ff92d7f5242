#pragma once

#include <string>
#include <utility>

namespace solvani {

// The failure of the Outlook export and of the Microsoft 365 link; its text
// is what the commands report.
struct OutlookError {
    enum class Kind { Message, Io, Keyring };

    Kind kind = Kind::Message;
    std::string detail;

    static OutlookError message(std::string text) { return {Kind::Message, std::move(text)}; }
    // The operating system's own wording of the failure.
    static OutlookError io(std::string what) { return {Kind::Io, std::move(what)}; }
    static OutlookError keyring(std::string what) { return {Kind::Keyring, std::move(what)}; }

    [[nodiscard]] std::string text() const {
        switch (kind) {
            case Kind::Message: return detail;
            case Kind::Io: return detail;
            case Kind::Keyring: return "portachiavi di sistema: " + detail;
        }
        return detail;
    }
};

}  // namespace solvani
