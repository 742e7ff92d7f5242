/*
 * Exercises the address book kept in contacts.json, from the JSON of a single contact up to
 * loading, changing and saving the whole list. The Contacts tests call the conversion and clean-up
 * functions without touching a disk, while the ContactStoreTest ones change a store and then
 * compare its list with the file. Several of them overwrite the file behind the store's back, so
 * that a save, or the absence of one, can be seen in the bytes. The rest cover a file that cannot
 * be read at load, which stays where it is until the first save moves it aside.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "contacts/contact_store.hpp"
#include "platform/atomic_file.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

// The id stays empty, which makes store_contact give the contact a fresh one; tests that need a
// known id set it afterwards.
Contact person(std::string name, std::string number, std::string source = "local") {
    Contact c;
    c.name = std::move(name);
    c.phones = {Phone{"Ufficio", std::move(number)}};
    c.source = std::move(source);
    return c;
}

// Pairs each name with its source in list order, so a comparison also notices a contact that moved
// or changed its source.
std::vector<std::string> names(const ContactStore& store) {
    std::vector<std::string> out;
    for (const auto& c : store.contacts) out.push_back(c.name + "/" + c.source);
    return out;
}

// A generated id is 16 lower-case hex digits. The length is tested too because the character
// search alone would accept an empty string.
bool is_new_id(const std::string& id) {
    return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// GoogleTest builds a new object of this class for each TEST_F, so every test starts with its own
// folder and a store loaded while that folder has no contacts.json.
class ContactStoreTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir_.path() / "contacts.json"; }
    std::string on_disk() const { return read_file(file()).value(); }
    // Puts bytes on disk that no save of the store would write.
    void mark_file() { ASSERT_TRUE(write_file_atomic(file(), "marker")); }

    // Must stay declared before store_: members are initialised in declaration order, and store_
    // is loaded from this folder's path.
    TempDir dir_;
    ContactStore store_ = load_contacts(dir_.path());
};

TEST(Contacts, WritesEveryKeyCompactly) {
    std::string out;
    contact_to_json(Contact{}, out);
    EXPECT_EQ(out, R"({"id":"","name":"","company":"","phones":[],"email":"","notes":"","source":"local"})");
    EXPECT_EQ(import_result_to_json({}), R"({"added":0,"skipped":0})");
    EXPECT_EQ(import_result_to_json({3, 1}), R"({"added":3,"skipped":1})");
    EXPECT_EQ(write_contacts_json({}).value(), "[]");
}

TEST(Contacts, ReadsTheObjectAndTheArrayForm) {
    // Gives back the contact written out again or the error message. Both returns must be
    // std::string, since the lambda's return type is deduced from them.
    auto read = [](std::string_view text) {
        auto r = contact_from_json(text);
        if (!r) return r.error().message;
        std::string out;
        contact_to_json(*r, out);
        return out;
    };
    // In the array form the elements fill the fields in the order they are written: ["x","Anna"]
    // sets id and name and leaves the rest at their defaults. ["x"] ends before the required name
    // and fails at column 5, its closing bracket. A phone object may lack its label but not its
    // number.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"name":"Anna","phones":[{"number":"201"},["Casa","0612"]]})",
         R"({"id":"","name":"Anna","company":"","phones":[{"label":"","number":"201"},{"label":"Casa","number":"0612"}],)"
         R"("email":"","notes":"","source":"local"})"},
        {R"(["x","Anna"])", R"({"id":"x","name":"Anna","company":"","phones":[],"email":"","notes":"","source":"local"})"},
        {R"(["x"])", "invalid length 1, expected struct Contact with 7 elements at line 1 column 5"},
        {R"({"name":"Anna","phones":[["Casa"]]})", "invalid length 1, expected struct Phone with 2 elements at line 1 column 33"},
        {R"({"name":"Anna","phones":[{"label":"Casa"}]})", "missing field `number` at line 1 column 41"},
        {R"({"name":"Anna","email":null})", "invalid type: null, expected a string at line 1 column 24"},
        {R"({"company":"Acme"})", "missing field `name` at line 1 column 18"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
    // This path goes through a parsed value instead of text. A repeated key is no error there, and
    // the last one wins.
    auto value = contact_from_value(parse_json_value(R"({"name":"Anna","name":"Bruno"})").value());
    ASSERT_TRUE(value);
    EXPECT_EQ(value->name, "Bruno");
}

TEST(Contacts, NormalizeTrimsAndDropsShortNumbers) {
    Contact c;
    c.name = " \t ";
    c.company = "\xC2\xA0 Acme Srl \xE3\x80\x80";  // no-break and ideographic spaces
    // After trimming, "1" and "+" are one character long and are dropped, while "12" is the
    // shortest number kept. The labels are trimmed as well, including the line break after
    // Cellulare.
    c.phones = {{" Casa ", " 1 "}, {"Altro", "+"}, {"x", "12"}, {" Cellulare\n", "\xC2\xA0+39 333 1234567 "}};
    c.email = " a@b.test ";
    auto n = normalize_contact(c);
    ASSERT_TRUE(n);
    // The blank name is filled from the company after that has been trimmed, so both fields end up
    // with the same text.
    EXPECT_EQ(n->name, "Acme Srl");
    EXPECT_EQ(n->company, "Acme Srl");
    ASSERT_EQ(n->phones.size(), 2u);
    EXPECT_EQ(n->phones[0].number, "12");
    EXPECT_EQ(n->phones[1].label, "Cellulare");
    EXPECT_EQ(n->phones[1].number, "+39 333 1234567");
    // The email is passed on as it came, blanks included.
    EXPECT_EQ(n->email, " a@b.test ");

    Contact blank;
    blank.name = " ";
    // An em space counts as blank, so nothing is left to serve as a name and the contact is
    // refused.
    blank.company = "\u2003";
    EXPECT_EQ(normalize_contact(blank).error(), "Il nome è obbligatorio");
}

TEST_F(ContactStoreTest, StoresOneTrimmedContactAsACompactArray) {
    Contact c = person("  Anna Rossi ", " 02 1234 5678 ");
    c.company = " Acme ";
    auto stored = store_contact(store_, c);
    ASSERT_TRUE(stored);
    // The returned contact carries the id given during the save, which the expected file text
    // below needs.
    EXPECT_TRUE(is_new_id(stored->id));
    EXPECT_EQ(on_disk(), R"([{"id":")" + stored->id +
                             R"(","name":"Anna Rossi","company":"Acme","phones":[{"label":"Ufficio","number":"02 1234 5678"}],)"
                             R"("email":"","notes":"","source":"local"}])");
    auto refused = store_contact(store_, Contact{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Il nome è obbligatorio");
}

TEST_F(ContactStoreTest, TheSourceDecidesWhoMayChangeAContact) {
    // The four calls fix the positions 0 to 3 that the refusals and the later edit rely on. The
    // contacts arrive with the default "local" and take the source named in the call.
    ASSERT_TRUE(replace_contacts_of_source(store_, "pbx", {person("Interno 201", "201")}));
    ASSERT_TRUE(replace_contacts_of_source(store_, "outlook", {person("Outlook", "0611")}));
    ASSERT_TRUE(replace_contacts_of_source(store_, "m365", {person("Teams", "0622")}));
    ASSERT_TRUE(replace_contacts_of_source(store_, "import", {person("Importato", "0633")}));
    // The ids are generated, so they are collected here to address each contact later.
    const auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& c : store_.contacts) out.push_back(c.id);
        return out;
    }();
    const std::pair<std::size_t, std::string> refusals[] = {
        {0, "Gli interni del centralino si modificano dal portale"},
        {1, "I contatti di Outlook si modificano in Outlook"},
        {2, "I contatti di Outlook si modificano in Outlook"},
    };
    // Any save would replace the marker, so finding it after the loop shows that the refused edits
    // wrote nothing.
    mark_file();
    for (const auto& [index, text] : refusals) {
        // The edit itself says "local" and is still refused: the source of the stored contact with
        // that id decides, not the source of the incoming one.
        Contact edit = person("Nuovo nome", "0699");
        edit.id = ids[index];
        auto r = store_contact(store_, edit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ContactsError::Kind::Message);
        EXPECT_EQ(r.error().text(), text);
    }
    EXPECT_EQ(on_disk(), "marker");

    // An edited imported contact stays imported, in place.
    Contact edit = person("Importato due", "0644", "local");
    edit.id = ids[3];
    auto r = store_contact(store_, edit);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source, "import");
    // An id that no contact has is appended with its own id and source.
    Contact foreign = person("Altro", "0655", "custom");
    foreign.id = "ABC";
    EXPECT_EQ(store_contact(store_, foreign)->id, "ABC");
    EXPECT_EQ(names(store_), (std::vector<std::string>{"Interno 201/pbx", "Outlook/outlook", "Teams/m365",
                                                       "Importato due/import", "Altro/custom"}));
    EXPECT_EQ(on_disk(), write_contacts_json(store_.contacts).value());
    EXPECT_EQ(load_contacts(dir_.path()).contacts.size(), 5u);

    // Backup takes just the sources "local" and "import"; an unknown one such as "custom" is left
    // out, although the store accepts and saves it.
    const std::pair<const char*, bool> carried[] = {
        {"local", true}, {"import", true}, {"outlook", false}, {"m365", false}, {"pbx", false}, {"custom", false}};
    for (const auto& [source, yes] : carried) EXPECT_EQ(contact_carried_by_backup(person("x", "11", source)), yes);
}

TEST_F(ContactStoreTest, RemovingAlwaysRewritesTheFile) {
    Contact a = person("A", "011");
    a.id = "same";
    Contact b = person("B", "022");
    b.id = "same";
    ASSERT_TRUE(store_contact(store_, a));
    // Added straight to the list because store_contact would treat the known id as an edit and
    // replace A instead of adding B.
    store_.contacts.push_back(b);
    ASSERT_TRUE(store_contact(store_, person("C", "033")));
    mark_file();
    // Removing an id that nobody has succeeds and still saves, which replaces the marker.
    ASSERT_TRUE(remove_contact(store_, "nobody"));
    EXPECT_EQ(on_disk(), write_contacts_json(store_.contacts).value());
    // Every contact with the id goes, not just the first one found.
    ASSERT_TRUE(remove_contact(store_, "same"));
    EXPECT_EQ(names(store_), std::vector<std::string>{"C/local"});
}

TEST_F(ContactStoreTest, ReplacingASourceAppendsItsCleanedMembersWithNewIds) {
    ASSERT_TRUE(replace_contacts_of_source(store_, "pbx", {person("Vecchio", "200")}));
    ASSERT_TRUE(store_contact(store_, person("Mio", "0612")));
    Contact carried_id = person(" Bruno ", "202", "local");
    // An id brought along is not kept: the contact gets a generated one, as it gets "pbx" in place
    // of its own "local".
    carried_id.id = "kept?";
    Contact nameless = person(" ", "203");
    auto added = replace_contacts_of_source(store_, "pbx", {person("Anna", "201"), nameless, carried_id});
    ASSERT_TRUE(added);
    // The count covers what was really added, so the nameless contact is not in it.
    EXPECT_EQ(*added, 2u);
    EXPECT_EQ(names(store_), (std::vector<std::string>{"Mio/local", "Anna/pbx", "Bruno/pbx"}));
    EXPECT_TRUE(is_new_id(store_.contacts[1].id));
    EXPECT_TRUE(is_new_id(store_.contacts[2].id));
    EXPECT_NE(store_.contacts[1].id, store_.contacts[2].id);
    // An empty list is a valid replacement: it removes all contacts of that source and leaves the
    // others.
    EXPECT_EQ(*replace_contacts_of_source(store_, "pbx", {}), 0u);
    EXPECT_EQ(names(store_), std::vector<std::string>{"Mio/local"});
}

TEST_F(ContactStoreTest, AnUnreadableFileLeavesAnEmptyBookAndIsKept) {
    // One contact without a name makes the whole file unreadable, so Anna is not loaded alone. A
    // byte order mark, an object in place of the array, and text after the array have the same
    // effect.
    const std::string files[] = {
        R"([{"name":"Anna"},{"company":"senza nome"}])",
        "\xEF\xBB\xBF[]",
        R"({"name":"Anna"})",
        R"([{"name":"Anna"}] [])",
    };
    for (const auto& text : files) {
        TempDir dir;
        const auto path = dir.path() / "contacts.json";
        ASSERT_TRUE(write_file_atomic(path, text));
        // An earlier set-aside copy is already there, to show that the newer unreadable file
        // replaces it.
        ASSERT_TRUE(write_file_atomic(dir.path() / "contacts.json.unreadable", "older"));
        auto store = load_contacts(dir.path());
        EXPECT_TRUE(store.contacts.empty()) << text;
        // Loading alone leaves the file in place; only the save below moves it.
        EXPECT_EQ(read_file(path).value(), text);
        ASSERT_TRUE(store_contact(store, person("Nuovo", "0612")));
        EXPECT_EQ(read_file(dir.path() / "contacts.json.unreadable").value(), text);
        EXPECT_EQ(load_contacts(dir.path()).contacts.size(), 1u);
    }
    // Something that is not a file at all (a FIFO) is not waited for: it is
    // an unreadable file, moved aside at the first save.
    if (have_fifos) {
        TempDir dir;
        ASSERT_TRUE(make_fifo(dir.path() / "contacts.json"));
        auto store = load_contacts(dir.path());
        EXPECT_TRUE(store.contacts.empty());
        ASSERT_TRUE(store_contact(store, person("Nuovo", "0612")));
        // The entry is still a FIFO under its new name, so it was renamed and not read and copied.
        EXPECT_TRUE(std::filesystem::is_fifo(dir.path() / "contacts.json.unreadable"));
        EXPECT_EQ(load_contacts(dir.path()).contacts.size(), 1u);
    }
    // Nothing to keep when there was no file.
    ASSERT_TRUE(save_contacts(store_));
    EXPECT_EQ(on_disk(), "[]");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "contacts.json.unreadable"));
}

TEST_F(ContactStoreTest, WhenTheOldFileCannotBeKeptNothingIsOverwritten) {
    ASSERT_TRUE(write_file_atomic(file(), "not json"));
    // A folder with something in it occupies the name for the set-aside copy, so the old file
    // cannot be moved there.
    std::filesystem::create_directories(dir_.path() / "contacts.json.unreadable" / "busy");
    auto store = load_contacts(dir_.path());
    auto r = store_contact(store, person("Nuovo", "0612"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ContactsError::Kind::Io);
    EXPECT_TRUE(r.error().text().starts_with("file rubrica: ")) << r.error().text();
    EXPECT_EQ(on_disk(), "not json");
    // The change stays in memory for the next save.
    EXPECT_EQ(store.contacts.size(), 1u);
}

TEST_F(ContactStoreTest, TextThatWouldNotReadBackIsRefused) {
    // In UTF-8 the byte E8 opens a three-byte sequence, and here the text ends right after it. The
    // save refuses the list and names the contact by its place, counted from 1.
    auto r = store_contact(store_, person("Caff\xE8", "0612"));  // Latin-1, not UTF-8
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "rubrica non leggibile: invalid UTF-8 in contact 1");
    // The check comes before any writing, so not even an empty file appears.
    EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace solvani
