#pragma once

// The one check of what the user writes to support, by e-mail or as a
// help-desk ticket.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace solvani {

inline constexpr std::size_t subject_limit = 160;       // characters
inline constexpr std::size_t description_limit = 8000;  // characters

inline constexpr std::string_view ticket_input_missing_text = "Scrivi l'oggetto e la descrizione del problema";

struct NewTicket {
    std::string oggetto;      // trimmed
    std::string descrizione;  // trimmed
    std::string priorita;     // "bassa", "media", "alta" or "urgente"
};

// Subject and description trimmed of White_Space, neither empty, at most 160
// and 8000 characters (the subject is checked first); a priority other than
// the four words, exactly, becomes "media".
[[nodiscard]] std::expected<NewTicket, std::string> check_ticket_input(std::string_view oggetto,
                                                                       std::string_view descrizione,
                                                                       std::string_view priorita);

}  // namespace solvani
