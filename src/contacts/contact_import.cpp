#include "contacts/contact_import.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <optional>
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

// The key under which two numbers match exactly when numbers_match says so:
// a canonical form of three to eight digits stands for itself, a longer one
// for its last nine digits (the lengths keep the two kinds apart); a shorter
// one matches nothing.
std::optional<std::string> match_key(std::string_view number) {
    constexpr std::size_t shortest = 3;
    constexpr std::size_t tail = 9;
    std::string form = normalize(number);
    if (form.size() < shortest) return std::nullopt;
    if (form.size() > tail) form.erase(0, form.size() - tail);
    return form;
}

// The match keys of a contact's phones, in order; none for a phone that
// matches nothing.
using MatchKeys = std::vector<std::optional<std::string>>;

MatchKeys match_keys(const Contact& contact) {
    MatchKeys keys;
    keys.reserve(contact.phones.size());
    for (const auto& phone : contact.phones) keys.push_back(match_key(phone.number));
    return keys;
}

// The book's contacts by lower-case name, and within a name by each
// number's match key, every number normalised once: a read contact is
// checked against its namesakes without walking their phones.
class DuplicateIndex {
public:
    // `name` is the contact's name in lower case.
    void add(const std::string& name, const MatchKeys& keys, std::size_t index) {
        auto& owners = by_name_[name];
        for (const auto& key : keys) {
            if (!key) continue;
            auto& list = owners[*key];
            // Indices grow with each contact added, so the lists stay sorted.
            if (list.empty() || list.back() != index) list.push_back(index);
        }
    }

    // Whether one namesake has a phone matching every phone (any namesake,
    // when there are none).
    [[nodiscard]] bool covers(const std::string& name, const MatchKeys& keys) const {
        const auto namesakes = by_name_.find(name);
        if (namesakes == by_name_.end()) return false;
        std::vector<const std::vector<std::size_t>*> lists;
        lists.reserve(keys.size());
        for (const auto& key : keys) {
            if (!key) return false;
            const auto found = namesakes->second.find(*key);
            if (found == namesakes->second.end()) return false;
            lists.push_back(&found->second);
        }
        if (lists.empty()) return true;
        std::sort(lists.begin(), lists.end());
        lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
        // The candidates are the owners of the rarest number.
        const auto rarest = std::min_element(lists.begin(), lists.end(),
                                             [](const auto* a, const auto* b) { return a->size() < b->size(); });
        return std::any_of((*rarest)->begin(), (*rarest)->end(), [&](std::size_t candidate) {
            return std::all_of(lists.begin(), lists.end(), [&](const auto* owners) {
                return std::binary_search(owners->begin(), owners->end(), candidate);
            });
        });
    }

private:
    using Owners = std::unordered_map<std::string, std::vector<std::size_t>>;
    std::unordered_map<std::string, Owners> by_name_;
};

bool same_contacts(const std::vector<Contact>& a, const std::vector<Contact>& b) {
    auto phones = [](const Phone& p) { return std::tie(p.label, p.number); };
    return std::ranges::equal(a, b, [&](const Contact& x, const Contact& y) {
        return std::tie(x.id, x.name, x.company, x.email, x.notes, x.source) ==
                   std::tie(y.id, y.name, y.company, y.email, y.notes, y.source) &&
               std::ranges::equal(x.phones, y.phones, {}, phones, phones);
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

std::expected<ImportResult, ContactsError> merge_into_contacts(std::vector<Contact>& contacts,
                                                               const std::vector<Contact>& read) {
    ImportResult result;
    DuplicateIndex index;
    for (std::size_t i = 0; i < contacts.size(); ++i) index.add(unicode_lower(contacts[i].name), match_keys(contacts[i]), i);
    contacts.reserve(contacts.size() + read.size());
    for (const auto& given : read) {
        auto cleaned = normalize_contact(given);
        if (!cleaned) {
            ++result.skipped;
            continue;
        }
        const std::string name = unicode_lower(cleaned->name);
        const MatchKeys keys = match_keys(*cleaned);
        if (index.covers(name, keys)) {
            ++result.skipped;
            continue;
        }
        auto id = new_contact_id();
        if (!id) return std::unexpected(ContactsError::io(describe_error(id.error())));
        cleaned->id = std::move(*id);
        cleaned->source = std::string(contact_source_import);
        index.add(name, keys, contacts.size());
        contacts.push_back(std::move(*cleaned));
        ++result.added;
    }
    return result;
}

std::expected<ImportResult, ContactsError> merge_imported_contacts(ContactStore& store, const std::vector<Contact>& read) {
    auto result = merge_into_contacts(store.contacts, read);
    if (!result) return result;
    if (auto saved = save_contacts(store); !saved) return std::unexpected(saved.error());
    return result;
}

std::expected<ImportResult, ContactsError> import_into_book(Locked<ContactStore>& book, const std::vector<Contact>& read) {
    // The merge runs on a copy with the lock released, so that neither the
    // page's commands nor the engine's caller lookups wait for it. The copy
    // goes in only if the book has not changed meanwhile; after a few such
    // changes the merge runs under the lock.
    constexpr int unlocked_attempts = 3;
    for (int attempt = 0; attempt < unlocked_attempts; ++attempt) {
        const std::vector<Contact> before = book.with([](const ContactStore& store) { return store.contacts; });
        std::vector<Contact> after = before;
        auto result = merge_into_contacts(after, read);
        // An id that cannot be drawn leaves the book as it was, unsaved.
        if (!result) return result;
        auto text = write_contacts_json(after);
        auto swapped = book.with([&](ContactStore& store) -> std::optional<std::expected<void, ContactsError>> {
            if (!same_contacts(store.contacts, before)) return std::nullopt;
            store.contacts = std::move(after);
            if (!text) return std::unexpected(text.error());
            if (auto written = write_data_file(store.file, *text); !written) {
                return std::unexpected(ContactsError::io(describe_error(written.error())));
            }
            return std::expected<void, ContactsError>();
        });
        if (!swapped) continue;
        if (!*swapped) return std::unexpected(swapped->error());
        return result;
    }
    return book.with([&](ContactStore& store) { return merge_imported_contacts(store, read); });
}

}  // namespace solvani
