#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_record.hpp"

namespace solvani {

// One number of a contact, kept as typed or imported.
struct Phone {
    std::string label;
    std::string number;
};

// One address-book entry.
struct Contact {
    std::string id;
    std::string name;
    std::string company;
    std::vector<Phone> phones;
    std::string email;
    std::string notes;
    std::string source = "local";
};

// The reply of the contacts import.
struct ImportResult {
    std::uint64_t added = 0;
    std::uint64_t skipped = 0;
};

// Where a contact comes from; the source decides who may change it. Any
// other text is kept as it is.
inline constexpr std::string_view contact_source_local = "local";
inline constexpr std::string_view contact_source_import = "import";
inline constexpr std::string_view contact_source_outlook = "outlook";
inline constexpr std::string_view contact_source_m365 = "m365";
inline constexpr std::string_view contact_source_pbx = "pbx";

inline constexpr std::string_view name_required_text = "Il nome è obbligatorio";
inline constexpr std::string_view pbx_contact_text = "Gli interni del centralino si modificano dal portale";
inline constexpr std::string_view outlook_contact_text = "I contatti di Outlook si modificano in Outlook";

// Only the user's own and imported contacts travel in a backup; the others
// are rebuilt by their sync.
[[nodiscard]] bool contact_carried_by_backup(const Contact& contact);
// From `pos` on, the next contact a backup carries (a copy); `pos` moves past
// it. None once the list is done.
[[nodiscard]] std::optional<Contact> next_backup_contact(std::span<const Contact> contacts, std::size_t& pos);

template <>
struct RecordTraits<Phone> {
    static constexpr std::string_view name = "Phone";
    static constexpr std::size_t min_elements = 2;
    static constexpr auto fields =
        std::make_tuple(json_default("label", &Phone::label), json_required("number", &Phone::number));
};

template <>
struct RecordTraits<Contact> {
    static constexpr std::string_view name = "Contact";
    static constexpr std::size_t min_elements = 2;
    static constexpr auto fields = std::make_tuple(
        json_default("id", &Contact::id), json_required("name", &Contact::name),
        json_default("company", &Contact::company), json_default("phones", &Contact::phones),
        json_default("email", &Contact::email), json_default("notes", &Contact::notes),
        json_default("source", &Contact::source));
};

template <>
struct RecordTraits<ImportResult> {
    static constexpr std::string_view name = "ImportResult";
    static constexpr std::size_t min_elements = 2;
    static constexpr auto fields = std::make_tuple(json_required("added", &ImportResult::added),
                                                   json_required("skipped", &ImportResult::skipped));
};

// Appends the compact object (also the save_contact reply).
void contact_to_json(const Contact& contact, std::string& out);
[[nodiscard]] JsonResult<Contact> contact_from_json(std::string_view text);
// The save_contact argument and the backup's contacts.
[[nodiscard]] JsonResult<Contact> contact_from_value(const JsonValue& value);
[[nodiscard]] std::string import_result_to_json(const ImportResult& result);

}  // namespace solvani
