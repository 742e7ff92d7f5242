/*
 * Keeps the address book as a vector in memory and as one JSON array on disk. Each saving edit
 * changes the vector first and then rewrites the whole file through save_contacts, so when the
 * write fails the error is returned while the change stays in memory. Contacts that arrive through
 * store_contact or put_contacts_of_source pass through normalize_contact before they join the
 * list. A contact's source decides what may be done with it: some sources refuse single edits, and
 * a whole source can be replaced as a group.
 */
#include "contacts/contact_store.hpp"

#include <algorithm>
#include <utility>

#include "platform/describe_error.hpp"
#include "platform/random.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

std::size_t ascii_digits(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

bool texts_are_utf8(const Contact& c) {
    if (!is_valid_utf8(c.id) || !is_valid_utf8(c.name) || !is_valid_utf8(c.company) || !is_valid_utf8(c.email) ||
        !is_valid_utf8(c.notes) || !is_valid_utf8(c.source)) {
        return false;
    }
    return std::all_of(c.phones.begin(), c.phones.end(),
                       [](const Phone& p) { return is_valid_utf8(p.label) && is_valid_utf8(p.number); });
}

// A failure of the random source becomes an Io error, so the user sees it with the prefix "file
// rubrica: ".
std::expected<std::string, ContactsError> fresh_id() {
    auto id = new_contact_id();
    if (!id) return std::unexpected(ContactsError::io(describe_error(id.error())));
    return std::move(*id);
}

}  // namespace

ContactStore load_contacts(const std::filesystem::path& data_dir) {
    ContactStore store;
    // The path is set before the load, which reads through this file object; save_contacts later
    // writes through the same one.
    store.file.path = data_dir / contacts_file;
    store.contacts = load_data_file(store.file, std::vector<Contact>{},
                                    [](std::string_view text) { return from_json_text<std::vector<Contact>>(text); });
    return store;
}

std::expected<std::string, ContactsError> write_contacts_json(const std::vector<Contact>& contacts) {
    std::string out = "[";
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        if (!texts_are_utf8(contacts[i])) {
            // The position counts from 1, so a bad text in contacts[0] is reported as contact 1.
            return std::unexpected(ContactsError::json("invalid UTF-8 in contact " + std::to_string(i + 1)));
        }
        if (i) out += ',';
        contact_to_json(contacts[i], out);
    }
    out += ']';
    return out;
}

std::expected<void, ContactsError> save_contacts(ContactStore& store) {
    // The whole text is built before the file is touched, so a contact refused for its encoding
    // leaves write_data_file uncalled.
    auto text = write_contacts_json(store.contacts);
    if (!text) return std::unexpected(text.error());
    if (auto r = write_data_file(store.file, *text); !r) return std::unexpected(ContactsError::io(describe_error(r.error())));
    return {};
}

std::expected<Contact, std::string> normalize_contact(Contact contact) {
    contact.name = trimmed(contact.name);
    contact.company = trimmed(contact.company);
    // Only ASCII digits count, so this can run before the trimming: " 1 " is dropped, "+1 2"
    // stays.
    std::erase_if(contact.phones, [](const Phone& p) { return ascii_digits(p.number) < 2; });
    for (auto& phone : contact.phones) {
        phone.number = trimmed(phone.number);
        phone.label = trimmed(phone.label);
    }
    // Tested after trimming, so a name of blanks counts as empty: name "  " with company " Studio
    // " ends as "Studio" in both.
    if (contact.name.empty()) {
        if (contact.company.empty()) return std::unexpected(std::string(name_required_text));
        contact.name = contact.company;
    }
    return contact;
}

std::expected<std::string, std::error_code> new_contact_id() { return random_hex(8); }

// An empty id means a new contact. An id that is not in the list is appended as given, and one
// that is there replaces the first entry with it, unless that entry's source forbids edits. The
// refusals come before the list is changed, so they leave both list and file alone.
std::expected<Contact, ContactsError> store_contact(ContactStore& store, Contact contact) {
    auto cleaned = normalize_contact(std::move(contact));
    if (!cleaned) return std::unexpected(ContactsError::message(std::move(cleaned.error())));
    Contact c = std::move(*cleaned);
    if (c.id.empty()) {
        auto id = fresh_id();
        if (!id) return std::unexpected(id.error());
        c.id = std::move(*id);
        store.contacts.push_back(c);
    } else {
        auto it = std::find_if(store.contacts.begin(), store.contacts.end(),
                               [&](const Contact& s) { return s.id == c.id; });
        if (it == store.contacts.end()) {
            store.contacts.push_back(c);
        } else if (it->source == contact_source_pbx) {
            return std::unexpected(ContactsError::message(std::string(pbx_contact_text)));
        } else if (it->source == contact_source_m365 || it->source == contact_source_outlook) {
            return std::unexpected(ContactsError::message(std::string(outlook_contact_text)));
        } else {
            // An edited contact keeps the source it was stored with.
            c.source = it->source;
            *it = c;
        }
    }
    if (auto r = save_contacts(store); !r) return std::unexpected(r.error());
    return c;
}

std::expected<void, ContactsError> remove_contact(ContactStore& store, std::string_view id) {
    std::erase_if(store.contacts, [&](const Contact& c) { return c.id == id; });
    return save_contacts(store);
}

// Works in two phases: the new group is completed in `added` first, and `list` is changed only
// once every id has been obtained, so a failure there leaves the old group in place.
std::expected<std::size_t, ContactsError> put_contacts_of_source(std::vector<Contact>& list, std::string_view source,
                                                                 std::vector<Contact> contacts) {
    std::vector<Contact> added;
    for (auto& given : contacts) {
        auto cleaned = normalize_contact(std::move(given));
        // A contact with neither name nor company is skipped and not counted; it does not fail the
        // group.
        if (!cleaned) continue;
        auto id = fresh_id();
        if (!id) return std::unexpected(id.error());
        cleaned->id = std::move(*id);
        cleaned->source = std::string(source);
        added.push_back(std::move(*cleaned));
    }
    // The old group must go before the new one is appended, since both carry the same source. With
    // an empty `added` this just clears the group and the result is 0.
    std::erase_if(list, [&](const Contact& c) { return c.source == source; });
    const std::size_t count = added.size();
    for (auto& c : added) list.push_back(std::move(c));
    return count;
}

std::expected<std::size_t, ContactsError> replace_contacts_of_source(ContactStore& store, std::string_view source,
                                                                     std::vector<Contact> contacts) {
    auto count = put_contacts_of_source(store.contacts, source, std::move(contacts));
    if (!count) return count;
    if (auto r = save_contacts(store); !r) return std::unexpected(r.error());
    return count;
}

}  // namespace solvani
