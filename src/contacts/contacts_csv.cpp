/*
 * Turns delimited text with a header row into contacts. parse_contacts_csv takes the delimiter
 * from the start of the text, has read_csv_records split all of it, and reads the header once to
 * learn which column serves which role and which columns hold phones. The later rows are then read
 * through that map, each giving at most one contact. Headers are trimmed and lower-cased before
 * they are matched, so the words listed here must be in lower case.
 */
#include "contacts/contacts_csv.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>

#include "contacts/csv_reader.hpp"
#include "contacts/phone_number.hpp"
#include "text/case_mapping.hpp"
#include "text/white_space.hpp"

namespace solvani {
namespace {

// The values index role_headers and role_column, so a new role needs its header list at the same
// position there. RoleCount stays last, because it gives both arrays their size.
enum Role { FullName, FirstName, MiddleName, LastName, Company, Email, Notes, RoleCount };

constexpr std::string_view full_name_headers[] = {"name",          "contatto",     "full name",
                                                  "display name",  "nome completo", "nome visualizzato"};
// "nome" is a first name here while "name" is a full one. A table with only "nome" still fills the
// contact's name, since the name is joined from whichever parts are present.
constexpr std::string_view first_name_headers[] = {"nome", "first name", "given name"};
constexpr std::string_view middle_name_headers[] = {"secondo nome", "middle name"};
constexpr std::string_view last_name_headers[] = {"cognome", "surname", "family name", "last name"};
constexpr std::string_view company_headers[] = {"company", "società",      "societa",        "azienda",
                                                "ditta",   "organization", "ragione sociale"};
constexpr std::string_view email_headers[] = {"email",           "e-mail",           "email address",
                                              "e-mail address",  "indirizzo e-mail", "posta elettronica",
                                              "indirizzo posta elettronica"};
constexpr std::string_view notes_headers[] = {"note", "nota", "notes"};

// The header texts of each role, compared exactly.
constexpr std::array<std::span<const std::string_view>, RoleCount> role_headers{
    full_name_headers, first_name_headers, middle_name_headers, last_name_headers,
    company_headers,   email_headers,      notes_headers,
};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

std::string first_line(std::string_view text) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return std::string(text);
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

char detect_csv_delimiter(std::string_view first_line) {
    const auto count = [&](char c) { return std::count(first_line.begin(), first_line.end(), c); };
    char best = ';';
    auto most = count(';');
    for (const char c : {',', '\t'}) {
        // With >= a later candidate wins a tie: "a;b,c" has one of each and gives ','. In
        // "a;b;c,d" the counts are 2 and 1, so ';' stays.
        if (const auto n = count(c); n >= most) {
            best = c;
            most = n;
        }
    }
    return best;
}

// The tests match parts of the header, so their order decides. "home fax" must meet the exclusions
// before "home", and "business phone" must meet "business" before the general "phone". A header
// such as "home street" gets a label too; parse_contacts_csv then checks each value with
// looks_like_phone.
std::optional<std::string> phone_column_label(std::string_view header) {
    if (contains_any(header, {"fax", "pager", "cercapersone", "telex", "tty", "isdn"})) return std::nullopt;
    if (contains_any(header, {"mobile", "cell"})) return "Cellulare";
    if (contains_any(header, {"home", "abitazione", "casa"})) return "Casa";
    if (contains_any(header, {"company main", "principale", "centralino"})) return "Centralino";
    if (contains_any(header, {"business", "ufficio", "lavoro", "work"})) return "Ufficio";
    // "tel" is compared whole or as the prefix "tel.", because as a contained word it would also
    // match "hotel".
    if (contains_any(header, {"phone", "telefono"}) || header == "tel" || header.starts_with("tel.") ||
        header == "numero") {
        return "Telefono";
    }
    return std::nullopt;
}

std::expected<std::vector<Contact>, ContactsError> parse_contacts_csv(std::string_view text) {
    auto records = read_csv_records(text, detect_csv_delimiter(first_line(text)));
    if (!records) return std::unexpected(ContactsError::csv(std::move(records.error())));
    std::vector<Contact> contacts;
    // Empty text gives no records, and front() below needs at least one.
    if (records->empty()) return contacts;

    std::array<std::optional<std::size_t>, RoleCount> role_column{};
    std::vector<std::pair<std::size_t, std::string>> phone_columns;
    const CsvRecord& header = records->front();
    for (std::size_t col = 0; col < header.size(); ++col) {
        const std::string key = unicode_lower(trim_white_space(header[col]));
        for (std::size_t role = 0; role < RoleCount; ++role) {
            const auto& names = role_headers[role];
            // The first column that matches a role keeps it; a second "email" column is ignored,
            // even in rows where the first is empty.
            if (!role_column[role] && std::find(names.begin(), names.end(), key) != names.end()) {
                role_column[role] = col;
            }
        }
        // Unlike the roles, every phone column is kept, in column order, so one contact can have
        // several numbers with the same label.
        if (auto label = phone_column_label(key)) phone_columns.emplace_back(col, std::move(*label));
    }

    for (std::size_t r = 1; r < records->size(); ++r) {
        const CsvRecord& row = (*records)[r];
        // A role without a column, or a row shorter than the header, reads as empty text. The view
        // points into `records`, so whatever goes into the contact is copied.
        const auto field = [&](std::optional<std::size_t> col) -> std::string_view {
            if (!col || *col >= row.size()) return {};
            return trim_white_space(row[*col]);
        };
        Contact c;
        c.source = std::string(contact_source_import);
        c.name = std::string(field(role_column[FullName]));
        // The parts are used only when the full name is empty. Empty parts add no space: "A", ""
        // and "B" give "A B".
        if (c.name.empty()) {
            for (const Role part : {FirstName, MiddleName, LastName}) {
                const std::string_view piece = field(role_column[part]);
                if (piece.empty()) continue;
                if (!c.name.empty()) c.name += ' ';
                c.name += piece;
            }
        }
        c.company = std::string(field(role_column[Company]));
        for (const auto& [col, label] : phone_columns) {
            const std::string_view number = field(col);
            if (looks_like_phone(number)) c.phones.push_back(Phone{label, std::string(number)});
        }
        // This also drops blank lines, which the reader returns as a record with one empty field.
        // A row with only a company is kept with an empty name, which normalize_contact would fill
        // from the company.
        if (c.name.empty() && c.company.empty()) continue;
        c.email = std::string(field(role_column[Email]));
        c.notes = std::string(field(role_column[Notes]));
        contacts.push_back(std::move(c));
    }
    return contacts;
}

}  // namespace solvani
