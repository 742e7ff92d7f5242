#pragma once

#include <string>
#include <utility>

namespace solvani {

// The failure of the contact store; its text is what the command reports.
struct ContactsError {
    enum class Kind { Message, Io, Json, Csv };

    Kind kind = Kind::Message;
    std::string detail;

    static ContactsError message(std::string text) { return {Kind::Message, std::move(text)}; }
    static ContactsError io(std::string what) { return {Kind::Io, std::move(what)}; }
    static ContactsError json(std::string what) { return {Kind::Json, std::move(what)}; }
    // Only the import of a CSV file reports this one.
    static ContactsError csv(std::string what) { return {Kind::Csv, std::move(what)}; }

    [[nodiscard]] std::string text() const {
        switch (kind) {
            case Kind::Message: return detail;
            case Kind::Io: return "file rubrica: " + detail;
            case Kind::Json: return "rubrica non leggibile: " + detail;
            case Kind::Csv: return "file CSV non leggibile: " + detail;
        }
        return detail;
    }
};

}  // namespace solvani
