#pragma once

// Reading vCard text (versions 2.1, 3.0 and 4.0 as address books export
// them): only what the address book keeps, that is the name, the company,
// the phones with Italian labels, one e-mail address and a note.

#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact.hpp"

namespace solvani {

// The complete cards of the text, in file order, each with an empty id and
// source "import"; not yet normalised. Cards without a name and a company,
// and a card left open at the end, are not returned. Never fails.
[[nodiscard]] std::vector<Contact> parse_vcard(std::string_view text);

// \n and \N to a line feed, then \, \; and \\ to their character, each
// replacement over the whole text in that order.
[[nodiscard]] std::string vcard_unescape(std::string_view text);

}  // namespace solvani
