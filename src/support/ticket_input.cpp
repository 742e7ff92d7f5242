/*
 * Trims and checks the user's text, stopping at the first failure; an unknown priority is
 * replaced, not refused. The trimmed views point into the caller's text until NewTicket copies
 * them.
 */
#include "support/ticket_input.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {

std::expected<NewTicket, std::string> check_ticket_input(std::string_view oggetto, std::string_view descrizione,
                                                         std::string_view priorita) {
    const std::string_view subject = trim_white_space(oggetto);
    const std::string_view description = trim_white_space(descrizione);
    if (subject.empty() || description.empty()) return std::unexpected(std::string(ticket_input_missing_text));
    // Counted in characters after trimming: 160 "è" take 320 bytes and still pass, and surrounding
    // blanks cost nothing.
    if (utf8_length(subject) > subject_limit) {
        return std::unexpected(fmt::format("L'oggetto può avere al massimo {} caratteri", subject_limit));
    }
    if (utf8_length(description) > description_limit) {
        return std::unexpected(fmt::format("La descrizione può avere al massimo {} caratteri", description_limit));
    }
    constexpr std::array<std::string_view, 4> priorities = {"bassa", "media", "alta", "urgente"};
    // The comparison is exact, so "Alta" is unknown and becomes "media".
    const bool known = std::find(priorities.begin(), priorities.end(), priorita) != priorities.end();
    return NewTicket{std::string(subject), std::string(description), std::string(known ? priorita : "media")};
}

}  // namespace solvani
