#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace solvani {

// The failure of a help-desk call; its text is the help-desk commands' error
// text, what the user reads.
struct SupportError {
    enum class Kind { Message, NotActivated, NotFound, Unreachable, BadResponse };

    Kind kind = Kind::Message;
    std::string detail;  // what Message, Unreachable and BadResponse carry

    static SupportError message(std::string text) { return {Kind::Message, std::move(text)}; }
    static SupportError not_activated() { return {Kind::NotActivated, {}}; }
    static SupportError not_found() { return {Kind::NotFound, {}}; }
    static SupportError unreachable(std::string cause) { return {Kind::Unreachable, std::move(cause)}; }
    static SupportError bad_response(std::string cause) { return {Kind::BadResponse, std::move(cause)}; }

    [[nodiscard]] std::string text() const;
};

}  // namespace solvani
