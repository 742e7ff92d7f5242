/*
 * Turns the import script's JSON text into address-book entries in two separate calls: the first
 * reads the items and carries any read failure in its result, the second maps the items to
 * contacts with Italian phone labels and reports no error.
 */
#include "contacts/outlook_items.hpp"

#include <algorithm>
#include <utility>

#include "text/white_space.hpp"

namespace solvani {

JsonResult<std::vector<ClassicItem>> classic_items_from_json(std::string_view text) {
    return from_json_text<std::vector<ClassicItem>>(text);
}

namespace {

std::string trimmed(const std::optional<std::string>& text) {
    return text ? std::string(trim_white_space(*text)) : std::string();
}

}  // namespace

std::vector<Contact> classic_items_to_contacts(const std::vector<ClassicItem>& items) {
    // The first field that holds a number decides its label: with the same number in b and m, b
    // comes first and the number is stored once, as Ufficio.
    const std::pair<std::optional<std::string> ClassicItem::*, std::string_view> phone_fields[] = {
        {&ClassicItem::b, "Ufficio"}, {&ClassicItem::b2, "Ufficio"}, {&ClassicItem::m, "Cellulare"},
        {&ClassicItem::h, "Casa"},    {&ClassicItem::cm, "Centralino"}, {&ClassicItem::pr, "Telefono"},
        {&ClassicItem::o, "Altro"},
    };
    std::vector<Contact> contacts;
    for (const ClassicItem& item : items) {
        Contact contact;
        contact.name = trimmed(item.n);
        contact.company = trimmed(item.c);
        if (contact.name.empty() && contact.company.empty()) continue;
        for (const auto& [field, label] : phone_fields) {
            std::string number = trimmed(item.*field);
            if (number.empty()) continue;
            // Numbers are compared as trimmed text, so 02 1234 and 021234 both stay.
            const bool taken = std::any_of(contact.phones.begin(), contact.phones.end(),
                                           [&](const Phone& p) { return p.number == number; });
            if (!taken) contact.phones.push_back(Phone{std::string(label), std::move(number)});
        }
        contact.source = std::string(contact_source_outlook);
        contacts.push_back(std::move(contact));
    }
    return contacts;
}

}  // namespace solvani
