#pragma once

// Contacts from a table exported by an address book or a mail program:
// values separated by semicolons, commas or TABs under a header row in
// Italian or English.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact.hpp"
#include "contacts/contacts_error.hpp"

namespace solvani {

// The rows that give a name or a company, in row order, each with an empty
// id and source "import"; not yet normalised. Fails (Csv) only when the text
// cannot be read as delimited text.
[[nodiscard]] std::expected<std::vector<Contact>, ContactsError> parse_contacts_csv(std::string_view text);

// The most frequent of ';', ',' and TAB in the first line, a tie going to
// the later of the three; TAB when none occurs.
[[nodiscard]] char detect_csv_delimiter(std::string_view first_line);

// The Italian label of a column of phone numbers, from its header (trimmed
// and in lower case); none when the column holds no phone.
[[nodiscard]] std::optional<std::string> phone_column_label(std::string_view header);

}  // namespace solvani
