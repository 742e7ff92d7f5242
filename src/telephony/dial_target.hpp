#pragma once

// What the user types or clicks to reach someone, made into the one address
// the engine dials for an account: numbers lose their separators and get the
// account's domain, SIP addresses are checked and get their scheme.

#include <expected>
#include <string>
#include <string_view>

namespace solvani {

inline constexpr std::string_view empty_target_text = "Inserisci un numero";
inline constexpr std::string_view bad_sip_address_text = "Indirizzo SIP non valido";

// "sip:..." for the account whose domain is given, or "Inserisci un numero",
// "Carattere non valido nel numero: «c»", "Indirizzo SIP non valido".
[[nodiscard]] std::expected<std::string, std::string> normalize_dial_target(std::string_view text,
                                                                            std::string_view domain);

}  // namespace solvani
