#pragma once

#include <string>
#include <string_view>

namespace solvani {

// Canonical digits of a number text: the national number for the home
// country (39), "00" + country code + number for every other country.
// Accepts any text, including tel: and sip: addresses; never fails.
[[nodiscard]] std::string normalize(std::string_view number);
// The same into `out`, whose storage a caller normalising many numbers reuses.
void normalize_into(std::string_view number, std::string& out);

// Whether two number texts designate the same line: equal canonical forms,
// or equal last nine digits when both forms have at least nine. Forms
// shorter than three digits never match.
[[nodiscard]] bool numbers_match(std::string_view a, std::string_view b);
// The same on canonical forms.
[[nodiscard]] bool forms_match(std::string_view x, std::string_view y);

// Whether a free text from an imported address book is a phone number: at
// least five ASCII digits and nothing but digits and " +-./()".
[[nodiscard]] bool looks_like_phone(std::string_view text);

// The ASCII digits 0-9 of the text, in order.
[[nodiscard]] std::string digits_only(std::string_view text);

}  // namespace solvani
