#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/contact_import.hpp"
#include "platform/atomic_file.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

Contact person(std::string name, std::vector<std::string> numbers = {}, std::string company = "") {
    Contact c;
    c.name = std::move(name);
    c.company = std::move(company);
    for (auto& n : numbers) c.phones.push_back(Phone{"Ufficio", std::move(n)});
    return c;
}

std::string names(const ContactStore& store) {
    std::string out;
    for (const auto& c : store.contacts) out += (out.empty() ? "" : ";") + c.name + "/" + c.source;
    return out;
}

TEST(ContactImport, MergeLeavesOutInvalidContactsAndDuplicates) {
    TempDir dir;
    ContactStore store = load_contacts(dir.path());
    Contact stored = person("Anna Rossi", {"+39 06 1234 5678", "333 1112223"});
    stored.id = "0123456789abcdef";
    store.contacts.push_back(stored);

    std::vector<Contact> read = {
        person("ANNA ROSSI", {"0039 06 12345678"}),     // same name in other case, phone matches on its last 9
        person("anna rossi"),                           // no phone: any namesake covers it
        person("Anna Rossi", {"06 9999999"}),           // a phone the stored one lacks: a second contact
        person("Ànna Rossi", {"0612345678"}),           // another name
        person(" ", {"0612345678"}, "  "),              // no name, no company
        person("", {"0611111111"}, " Acme "),           // the company becomes the name
        person("Bea", {"0622222222"}),
        person("bea", {"+39 0622222222"}),              // a duplicate of one added just before
    };
    auto result = merge_imported_contacts(store, read);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->added, 4U);
    EXPECT_EQ(result->skipped, 4U);
    EXPECT_EQ(names(store), "Anna Rossi/local;Anna Rossi/import;Ànna Rossi/import;Acme/import;Bea/import");
    for (const auto& c : store.contacts) {
        EXPECT_EQ(c.id.size(), 16U);
        EXPECT_EQ(c.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_EQ(slurp(dir.path() / "contacts.json"), write_contacts_json(store.contacts).value());
}

TEST(ContactImport, NothingAddedStillRewritesTheFileAndAFailedWriteKeepsTheContacts) {
    TempDir dir;
    ContactStore store = load_contacts(dir.path());
    ASSERT_TRUE(write_file_atomic(dir.path() / "contacts.json", "[]   "));
    auto none = merge_imported_contacts(store, {person(" ")});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->added, 0U);
    EXPECT_EQ(none->skipped, 1U);
    EXPECT_EQ(slurp(dir.path() / "contacts.json"), "[]");

    ContactStore blocked = load_contacts(dir.path() / "not-a-folder");
    ASSERT_TRUE(write_file_atomic(dir.path() / "not-a-folder", "x"));
    auto failed = merge_imported_contacts(blocked, {person("Anna")});
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().text().starts_with("file rubrica: ")) << failed.error().text();
    EXPECT_EQ(names(blocked), "Anna/import");
}

TEST(ContactImport, FileFormatAndItsFailures) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string outcome;  // the names read, or the error text
    };
    const Case cases[] = {
        {"vCard after blank lines, in lower case", "\r\n \t\nbegin:vcard\nFN:Anna\nend:vcard\n", "Anna"},
        {"a marked vCard", "\xEF\xBB\xBF" "BEGIN:VCARD\nFN:Anna\nEND:VCARD", "Anna"},
        {"BEGIN:VCARD is needed whole", "BEGIN:VCAR\nFN:Anna\nEND:VCARD", "Nessun contatto riconosciuto nel file"},
        {"a vCard without a complete card", "BEGIN:VCARD\nFN:Anna\n", "Nessun contatto riconosciuto nel file"},
        {"a table without names", slurp(std::string(SOLVANI_TEST_FIXTURES) + "/import/no-names.csv"),
         "Nessun contatto riconosciuto nel file"},
        {"a table", "Nome;Cognome\nAnna;Rossi\n", "Anna Rossi"},
        {"a marked UTF-8 table with a stray byte",
         slurp(std::string(SOLVANI_TEST_FIXTURES) + "/import/marked-utf8-bad-byte.csv"), "Zoë Brontë"},
        {"a broken table", "Nome\n\"Anna", "file CSV non leggibile: virgolette non chiuse (riga 2)"},
        {"nothing", "", "Nessun contatto riconosciuto nel file"},
    };
    for (const auto& c : cases) {
        auto read = read_contacts_file(c.bytes);
        std::string outcome;
        if (read) {
            for (const auto& contact : *read) outcome += (outcome.empty() ? "" : ";") + contact.name;
        } else {
            outcome = read.error().text();
        }
        EXPECT_EQ(outcome, c.outcome) << c.what;
    }
}

TEST(ContactImport, BackupCarriesOnlyLocalAndImportedContacts) {
    std::vector<Contact> list;
    for (const char* source : {"pbx", "local", "outlook", "import", "m365", "Local", "import"}) {
        list.push_back(person(source));
        list.back().source = source;
    }
    std::string carried;
    std::size_t pos = 0;
    while (auto c = next_backup_contact(list, pos)) carried += c->source + ";";
    EXPECT_EQ(carried, "local;import;import;");
    EXPECT_EQ(pos, list.size());
}

}  // namespace
}  // namespace solvani
