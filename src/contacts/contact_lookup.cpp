#include "contacts/contact_lookup.hpp"

#include "contacts/phone_number.hpp"

namespace solvani {

namespace {

// The last digit of a number's canonical form, which is its last ASCII digit
// before any '@' (the form changes only at its front); 0 when it has none.
char last_digit(std::string_view number) {
    if (const auto at = number.find('@'); at != std::string_view::npos) number = number.substr(0, at);
    for (const char* c = number.data() + number.size(); c != number.data();) {
        --c;
        if (*c >= '0' && *c <= '9') return *c;
    }
    return 0;
}

}  // namespace

std::optional<Contact> find_contact_by_number(const ContactStore& store, std::string_view number) {
    // The engine's reader runs this for its call events with the contacts
    // lock held: the number is normalised once, and a stored number only when
    // its last digit could match, into one reused buffer.
    const std::string wanted = normalize(number);
    if (wanted.size() < 3) return std::nullopt;
    std::string form;
    for (const auto& contact : store.contacts) {
        for (const auto& phone : contact.phones) {
            if (last_digit(phone.number) != wanted.back()) continue;
            normalize_into(phone.number, form);
            if (forms_match(form, wanted)) return contact;
        }
    }
    return std::nullopt;
}

std::optional<Contact> lookup_contact_name(Locked<ContactStore>& contacts, std::string_view number) {
    return contacts.with([&](const ContactStore& store) { return find_contact_by_number(store, number); });
}

}  // namespace solvani
