#include "contacts/contact_import.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "contacts/contacts_csv.hpp"
#include "contacts/decode_text.hpp"
#include "contacts/phone_number.hpp"
#include "contacts/vcard.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "text/case_mapping.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {
namespace {

constexpr std::string_view vcard_start = "BEGIN:VCARD";

// Every phone of the new contact matches one of the stored contact's; a
// contact without phones is covered by any namesake.
bool phones_covered(const Contact& fresh, const Contact& stored) {
    return std::all_of(fresh.phones.begin(), fresh.phones.end(), [&](const Phone& p) {
        return std::any_of(stored.phones.begin(), stored.phones.end(),
                           [&](const Phone& q) { return numbers_match(p.number, q.number); });
    });
}

}  // namespace

bool is_vcard_text(std::string_view text) {
    // Upper-casing never maps a character to fewer characters, so the first
    // eleven characters decide.
    const std::string head = unicode_upper(take_chars(trim_white_space_start(text), vcard_start.size()));
    return head.starts_with(vcard_start);
}

std::expected<std::vector<Contact>, ContactsError> read_contacts_file(std::string_view bytes) {
    const std::string text = decode_text(bytes);
    std::vector<Contact> read;
    if (is_vcard_text(text)) {
        read = parse_vcard(text);
    } else {
        auto rows = parse_contacts_csv(text);
        if (!rows) return std::unexpected(std::move(rows.error()));
        read = std::move(*rows);
    }
    if (read.empty()) return std::unexpected(ContactsError::message(std::string(no_contacts_found_text)));
    return read;
}

std::expected<ImportResult, ContactsError> merge_imported_contacts(ContactStore& store, std::vector<Contact> read) {
    ImportResult result;
    // Stored contacts by their lower-case name; contacts added here join it.
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;
    for (std::size_t i = 0; i < store.contacts.size(); ++i) by_name[unicode_lower(store.contacts[i].name)].push_back(i);

    for (auto& given : read) {
        auto cleaned = normalize_contact(std::move(given));
        if (!cleaned) {
            ++result.skipped;
            continue;
        }
        const std::string key = unicode_lower(cleaned->name);
        auto& namesakes = by_name[key];
        if (std::any_of(namesakes.begin(), namesakes.end(),
                        [&](std::size_t i) { return phones_covered(*cleaned, store.contacts[i]); })) {
            ++result.skipped;
            continue;
        }
        auto id = new_contact_id();
        if (!id) return std::unexpected(ContactsError::io(describe_error(id.error())));
        cleaned->id = std::move(*id);
        cleaned->source = std::string(contact_source_import);
        namesakes.push_back(store.contacts.size());
        store.contacts.push_back(std::move(*cleaned));
        ++result.added;
    }
    if (auto saved = save_contacts(store); !saved) return std::unexpected(saved.error());
    return result;
}

}  // namespace solvani
