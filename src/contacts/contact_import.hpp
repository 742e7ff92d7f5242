#pragma once

// Reading an imported contacts file and adding its contacts to the address
// book, leaving out those it already has.

#include <expected>
#include <string_view>
#include <vector>

#include "contacts/contact.hpp"
#include "contacts/contact_store.hpp"
#include "contacts/contacts_error.hpp"
#include "platform/locked.hpp"

namespace solvani {

inline constexpr std::string_view no_contacts_found_text = "Nessun contatto riconosciuto nel file";

// Whether the decoded text is a vCard file: after its leading white space,
// in upper case, it begins with BEGIN:VCARD.
[[nodiscard]] bool is_vcard_text(std::string_view text);

// The contacts of a file's bytes (vCard, or else CSV); a file that gives
// none fails with "Nessun contatto riconosciuto nel file".
[[nodiscard]] std::expected<std::vector<Contact>, ContactsError> read_contacts_file(std::string_view bytes);

// Adds to `contacts` each read contact that is valid and not yet there (nor
// added earlier by this import), with a new id and source "import". Saves
// nothing. The work grows with the numbers of both lists, not their product.
[[nodiscard]] std::expected<ImportResult, ContactsError> merge_into_contacts(std::vector<Contact>& contacts,
                                                                             const std::vector<Contact>& read);

// The same on the store, then rewrites contacts.json, also when nothing was
// added. The caller holds the contacts lock. A failed write leaves the added
// contacts in memory.
[[nodiscard]] std::expected<ImportResult, ContactsError> merge_imported_contacts(ContactStore& store,
                                                                                 const std::vector<Contact>& read);

// The same on the locked book: the merge runs with the lock released, and
// its result replaces the book under the lock, saved there.
[[nodiscard]] std::expected<ImportResult, ContactsError> import_into_book(Locked<ContactStore>& book,
                                                                          const std::vector<Contact>& read);

}  // namespace solvani
