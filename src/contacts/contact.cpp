/*
 * Selects the contacts a backup carries and converts contacts to and from JSON, and import results
 * to JSON, using the RecordTraits tables.
 */
#include "contacts/contact.hpp"

namespace solvani {

bool contact_carried_by_backup(const Contact& contact) {
    return contact.source == contact_source_local || contact.source == contact_source_import;
}

std::optional<Contact> next_backup_contact(std::span<const Contact> contacts, std::size_t& pos) {
    while (pos < contacts.size()) {
        // `pos` advances before the test, so skipped contacts are not visited again: with sources
        // local, outlook, import, the second call starts at 1 and leaves `pos` at 3.
        const Contact& c = contacts[pos++];
        if (contact_carried_by_backup(c)) return c;
    }
    return std::nullopt;
}

void contact_to_json(const Contact& contact, std::string& out) { out += to_json_compact(contact); }

JsonResult<Contact> contact_from_json(std::string_view text) { return from_json_text<Contact>(text); }

JsonResult<Contact> contact_from_value(const JsonValue& value) { return from_json_value<Contact>(value); }

std::string import_result_to_json(const ImportResult& result) { return to_json_compact(result); }

}  // namespace solvani
