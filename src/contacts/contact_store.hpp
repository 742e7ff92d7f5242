#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "contacts/contact.hpp"
#include "contacts/contacts_error.hpp"
#include "platform/data_file.hpp"

namespace solvani {

// The address book. It has no lock of its own: every operation below runs
// with the contacts lock held by its caller.
struct ContactStore {
    DataFile file;                  // contacts.json in the data folder
    std::vector<Contact> contacts;  // in insertion order, never sorted
};

inline constexpr std::string_view contacts_file = "contacts.json";

// contacts.json of the data folder, as stored; a missing, unreadable or
// refused file gives an empty store (an unreadable one is kept aside at the
// first save). Never fails.
[[nodiscard]] ContactStore load_contacts(const std::filesystem::path& data_dir);
[[nodiscard]] std::expected<void, ContactsError> save_contacts(ContactStore& store);
// "[" contacts "," separated "]", compact. Texts that are not UTF-8 are
// refused: the file would not read back.
[[nodiscard]] std::expected<std::string, ContactsError> write_contacts_json(const std::vector<Contact>& contacts);

// Trims the name, the company and each phone; drops phones with fewer than
// two digits; an empty name takes the company. Refused without either.
[[nodiscard]] std::expected<Contact, std::string> normalize_contact(Contact contact);

// 16 lower-case hexadecimal digits from the system's random source.
[[nodiscard]] std::expected<std::string, std::error_code> new_contact_id();

// Adds or replaces one contact and saves; the result is the contact as stored.
[[nodiscard]] std::expected<Contact, ContactsError> store_contact(ContactStore& store, Contact contact);
// Removes every contact with this id and saves, whether any had it or not.
[[nodiscard]] std::expected<void, ContactsError> remove_contact(ContactStore& store, std::string_view id);
// The same change on a list, unsaved: for a caller that replaces several
// groups and saves once.
[[nodiscard]] std::expected<std::size_t, ContactsError> put_contacts_of_source(std::vector<Contact>& list,
                                                                               std::string_view source,
                                                                               std::vector<Contact> contacts);
// Replaces the whole group of `source` with the cleaned members of
// `contacts` (new ids, appended at the end) and saves; the result is how
// many were added.
[[nodiscard]] std::expected<std::size_t, ContactsError> replace_contacts_of_source(ContactStore& store,
                                                                                   std::string_view source,
                                                                                   std::vector<Contact> contacts);

}  // namespace solvani
