#include "contacts/contact_lookup.hpp"

#include "contacts/phone_number.hpp"

namespace solvani {

std::optional<Contact> find_contact_by_number(const ContactStore& store, std::string_view number) {
    for (const auto& contact : store.contacts) {
        for (const auto& phone : contact.phones) {
            if (numbers_match(phone.number, number)) return contact;
        }
    }
    return std::nullopt;
}

std::optional<Contact> lookup_contact_name(Locked<ContactStore>& contacts, std::string_view number) {
    return contacts.with([&](const ContactStore& store) { return find_contact_by_number(store, number); });
}

}  // namespace solvani
