#pragma once

// Reading an imported contacts file and adding its contacts to the address
// book, leaving out those it already has.

#include <expected>
#include <string_view>
#include <vector>

#include "contacts/contact.hpp"
#include "contacts/contact_store.hpp"
#include "contacts/contacts_error.hpp"

namespace solvani {

inline constexpr std::string_view no_contacts_found_text = "Nessun contatto riconosciuto nel file";

// Whether the decoded text is a vCard file: after its leading white space,
// in upper case, it begins with BEGIN:VCARD.
[[nodiscard]] bool is_vcard_text(std::string_view text);

// The contacts of a file's bytes (vCard, or else CSV); a file that gives
// none fails with "Nessun contatto riconosciuto nel file".
[[nodiscard]] std::expected<std::vector<Contact>, ContactsError> read_contacts_file(std::string_view bytes);

// Adds each read contact that is valid and not yet in the store (nor added
// earlier by this import), with a new id and source "import", then rewrites
// contacts.json, also when nothing was added. The caller holds the contacts
// lock. A failed write leaves the added contacts in memory.
[[nodiscard]] std::expected<ImportResult, ContactsError> merge_imported_contacts(ContactStore& store,
                                                                                 std::vector<Contact> read);

}  // namespace solvani
