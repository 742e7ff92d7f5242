/*
 * Drives contacts read from a file into the address book and checks the counts, the resulting list
 * and the bytes saved. The tests enter at three depths: merge_into_contacts on a plain vector,
 * merge_imported_contacts on a store with its file, and import_into_book on a store behind a lock.
 * Two further tests cover the step before the merge, where raw bytes become contacts or an error
 * text, and the filter that picks contacts for a backup. Tests that write contacts.json create
 * their own TempDir first and load the store from it, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/contact_import.hpp"
#include "platform/atomic_file.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

// The id and source stay at their defaults, so the expected "local" of a stored contact comes from
// Contact itself. Every phone gets the same label, which leaves only the number to tell two phones
// apart.
Contact person(std::string name, std::vector<std::string> numbers = {}, std::string company = "") {
    Contact c;
    c.name = std::move(name);
    c.company = std::move(company);
    for (auto& n : numbers) c.phones.push_back(Phone{"Ufficio", std::move(n)});
    return c;
}

// Joins in list order and with the source, so one string comparison covers who is in the book, in
// which order, and whether each came from the import.
std::string names(const ContactStore& store) {
    std::string out;
    for (const auto& c : store.contacts) out += (out.empty() ? "" : ";") + c.name + "/" + c.source;
    return out;
}

TEST(ContactImport, MergeLeavesOutInvalidContactsAndDuplicates) {
    TempDir dir;
    ContactStore store = load_contacts(dir.path());
    Contact stored = person("Anna Rossi", {"+39 06 1234 5678", "333 1112223"});
    // This contact goes into the list directly, without a save that could give it an id. It needs
    // a well-formed one here because the loop at the end checks the id of every contact, not just
    // the added ones.
    stored.id = "0123456789abcdef";
    store.contacts.push_back(stored);

    // The first entry matches by its tail: "0039 06 12345678" and the stored "+39 06 1234 5678"
    // both end in the nine digits 612345678. The stored contact's second phone has no counterpart
    // and does not matter, as only the phones of the contact being read must be covered.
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
    // Eight contacts go in. Anna Rossi with the new phone, Ànna Rossi, Acme and Bea are added; the
    // two covered by the stored Anna, the blank one and the second bea are skipped. Invalid
    // contacts and duplicates share one counter.
    EXPECT_EQ(result->added, 4U);
    EXPECT_EQ(result->skipped, 4U);
    // Additions follow the stored contact in reading order and carry the source "import", while
    // the stored one keeps "local". Acme appears without the blanks that surrounded the company.
    EXPECT_EQ(names(store), "Anna Rossi/local;Anna Rossi/import;Ànna Rossi/import;Acme/import;Bea/import");
    for (const auto& c : store.contacts) {
        EXPECT_EQ(c.id.size(), 16U);
        EXPECT_EQ(c.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_EQ(slurp(dir.path() / "contacts.json"), write_contacts_json(store.contacts).value());
}

// Whether one read contact is a duplicate of the stored ones: its name in
// Unicode lower case, and every phone of it matching a phone of one and the
// same namesake (equal canonical forms of three digits or more, or equal last
// nine digits when both have nine or more).
TEST(ContactImport, WhatCountsAsADuplicate) {
    struct Case {
        const char* what;
        std::vector<Contact> stored;
        Contact read;
        bool duplicate;
    };
    // Two worked tails: "+44 20 1234 5678" and "020 1234 5678" both end in 012345678, so they
    // match. "912345678" has nine digits but "12345678" only eight, so the tail rule does not
    // apply and the whole forms differ.
    const Case cases[] = {
        {"phones spread over two namesakes", {person("Anna", {"0611111111"}), person("Anna", {"0622222222"})},
         person("Anna", {"0611111111", "0622222222"}), false},
        {"phones all of the second namesake", {person("Anna", {"0611111111"}), person("anna", {"0622222222", "0611111111"})},
         person("ANNA", {"06 2222 2222", "06 1111 1111"}), true},
        {"a phone repeated", {person("Anna", {"0611111111"})}, person("Anna", {"0611111111", "061 111 1111"}), true},
        {"the same phone, another name", {person("Anna", {"0611111111"})}, person("Anna Rossi", {"0611111111"}), false},
        {"Unicode case", {person("ÀNNA", {"0611111111"})}, person("ànna", {"0611111111"}), true},
        {"addresses and prefixes", {person("Bea", {"sip:0611111111@pbx.example"})}, person("Bea", {"tel:+390611111111"}), true},
        {"last nine digits", {person("Bea", {"+44 20 1234 5678"})}, person("Bea", {"020 1234 5678"}), true},
        {"three digits match whole", {person("Bea", {"201"})}, person("Bea", {"201"}), true},
        {"two digits never match", {person("Bea", {"20"})}, person("Bea", {"20"}), false},
        {"eight digits are not a tail", {person("Bea", {"912345678"})}, person("Bea", {"12345678"}), false},
        {"nine digits and a longer form", {person("Bea", {"0012345678"})}, person("Bea", {"12345678"}), false},
        {"a short phone spoils the rest", {person("Bea", {"0611111111", "20"})}, person("Bea", {"0611111111", "20"}), false},
        {"no phone, a namesake", {person("Bea", {"0611111111"})}, person(" bea "), true},
        {"no phone, no namesake", {person("Bea", {"0611111111"})}, person("Ada"), false},
        {"the company as the name", {person("Acme", {"0611111111"})}, person("", {"0611111111"}, "ACME"), true},
    };
    for (const auto& c : cases) {
        // The table is const and the merge changes the list it is given, so each case works on a
        // copy. The untouched original then supplies the size to compare with.
        std::vector<Contact> book = c.stored;
        auto result = merge_into_contacts(book, {c.read});
        ASSERT_TRUE(result) << c.what;
        // One contact is read per case, so it is either skipped or appended. Checking the counter
        // and the size together catches a merge that counts one way and acts the other.
        EXPECT_EQ(result->skipped, c.duplicate ? 1U : 0U) << c.what;
        EXPECT_EQ(book.size(), c.stored.size() + (c.duplicate ? 0U : 1U)) << c.what;
    }
}

TEST(ContactImport, NothingAddedStillRewritesTheFileAndAFailedWriteKeepsTheContacts) {
    TempDir dir;
    ContactStore store = load_contacts(dir.path());
    // The trailing blanks make these bytes differ from the "[]" that a save writes for an empty
    // book, so finding "[]" afterwards proves that the file was rewritten.
    ASSERT_TRUE(write_file_atomic(dir.path() / "contacts.json", "[]   "));
    auto none = merge_imported_contacts(store, {person(" ")});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->added, 0U);
    EXPECT_EQ(none->skipped, 1U);
    EXPECT_EQ(slurp(dir.path() / "contacts.json"), "[]");

    // The order matters: the store is loaded while the path does not exist, then a regular file
    // takes that path. No contacts.json can be created beneath a regular file, so the save inside
    // the merge must fail.
    ContactStore blocked = load_contacts(dir.path() / "not-a-folder");
    ASSERT_TRUE(write_file_atomic(dir.path() / "not-a-folder", "x"));
    auto failed = merge_imported_contacts(blocked, {person("Anna")});
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().text().starts_with("file rubrica: ")) << failed.error().text();
    // A failed write does not undo the merge in memory; Anna stays in the list although the caller
    // gets an error.
    EXPECT_EQ(names(blocked), "Anna/import");
}

// The book behind its lock: the merge goes in once, with its file, and a
// second import of the same contacts finds them all.
TEST(ContactImport, TheLockedBookTakesTheMergeWithItsFile) {
    TempDir dir;
    Locked<ContactStore> book(load_contacts(dir.path()));
    // Only the list in memory changes here, with no save. Anna reaches the disk through the
    // import, which writes the whole book and not just its additions.
    book.with([](ContactStore& store) { store.contacts.push_back(person("Anna", {"0611111111"})); });
    const std::vector<Contact> read = {person("anna", {"06 1111 1111"}), person("Bea", {"0622222222"}), person(" ")};
    auto first = import_into_book(book, read);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->added, 1U);
    EXPECT_EQ(first->skipped, 2U);
    // One snapshot serves both the name check and the comparison with the file.
    const ContactStore after = book.get();
    EXPECT_EQ(names(after), "Anna/local;Bea/import");
    EXPECT_EQ(slurp(dir.path() / "contacts.json"), write_contacts_json(after.contacts).value());

    auto again = import_into_book(book, read);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->added, 0U);
    // Bea, added by the first import, now counts as a duplicate as well, so anna, Bea and the
    // blank contact are all skipped.
    EXPECT_EQ(again->skipped, 3U);
    EXPECT_EQ(names(book.get()), "Anna/local;Bea/import");
}

TEST(ContactImport, FileFormatAndItsFailures) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string outcome;  // the names read, or the error text
    };
    // The mark before BEGIN is a separate literal because a hex escape takes in every hex digit
    // that follows, and the B and E of BEGIN would be read as part of it.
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
        // Names and error text go into the same string, so a case can expect either outcome and an
        // unexpected error shows its text in the failure.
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
    // The source is compared exactly: "Local" with a capital is not carried. Of the seven entries
    // only "local" and the two "import" ones pass.
    for (const char* source : {"pbx", "local", "outlook", "import", "m365", "Local", "import"}) {
        list.push_back(person(source));
        list.back().source = source;
    }
    std::string carried;
    // The caller owns the position. Each call moves it past the contacts it leaves out and the one
    // it returns, so the loop ends with it at the list's size.
    std::size_t pos = 0;
    while (auto c = next_backup_contact(list, pos)) carried += c->source + ";";
    EXPECT_EQ(carried, "local;import;import;");
    EXPECT_EQ(pos, list.size());
}

}  // namespace
}  // namespace solvani
