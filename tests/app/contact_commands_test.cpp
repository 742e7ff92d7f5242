/*
 * Runs the contact commands on an application whose data folder was seeded with known contacts,
 * and checks both the reply and what is left in contacts.json. The seed has to be on disk before
 * the application state is built from that folder. Replies come from the contacts the state holds,
 * so a test can overwrite the file afterwards and use it to detect writes.
 */
#include <gtest/gtest.h>

#include <string>

#include "app_fixture.hpp"
#include "platform/atomic_file.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

// An application whose data folder starts with these contacts.
struct ContactsApp : AppFixture {
    // Passing false leaves the application without a state, so the contacts can be written first
    // and the state built over a folder that already holds them.
    explicit ContactsApp(const std::string& contacts_json) : AppFixture(false) {
        EXPECT_TRUE(write_file_atomic(dir.path() / "contacts.json", contacts_json).has_value());
        app.manage(app_state_new(dir.path()));
    }
    std::string file() { return slurp(dir.path() / "contacts.json"); }
};

// Field order and the absence of spaces matter, since whole files are compared with this text. The
// parts are pasted in unescaped, so they must hold no quote or backslash.
std::string stored(const char* id, const char* name, const char* source) {
    return std::string(R"({"id":")") + id + R"(","name":")" + name + R"(","company":"","phones":[],"email":"","notes":"","source":")" + source + "\"}";
}

TEST(ContactCommands, ListSortsByLowerCaseBytesAndKeepsStoredOrderOnTies) {
    ContactsApp f("[" + stored("1", "bianchi", "local") + "," + stored("2", "Èrika", "local") + "," +
                  stored("3", "Zeta", "import") + "," + stored("4", "BIANCHI", "pbx") + "," +
                  stored("5", "Bianchi Anna", "local") + "," + stored("6", "", "local") + "]");
    const Answer listed = f.call("list_contacts", "{}");
    ASSERT_TRUE(listed.ok) << listed.json;
    // An accented initial sorts after every ASCII one; a prefix first.
    std::string ids;
    auto parsed = parse_json_value(listed.json);
    ASSERT_TRUE(parsed.has_value());
    // Joined in reply order, the ids show the sorting: the empty name 6, then 1 and 4, equal in
    // lower case and so in stored order, then 5, 3 and 2.
    for (const auto& c : *parsed) ids += c.at("id").get<std::string>();
    EXPECT_EQ(ids, "614532");
    // Sorting affects the reply alone: the file still has the seeded order.
    EXPECT_EQ(f.file(), "[" + stored("1", "bianchi", "local") + "," + stored("2", "Èrika", "local") + "," +
                            stored("3", "Zeta", "import") + "," + stored("4", "BIANCHI", "pbx") + "," +
                            stored("5", "Bianchi Anna", "local") + "," + stored("6", "", "local") + "]");
}

TEST(ContactCommands, SaveAndDeleteFollowTheStoreRules) {
    ContactsApp f("[" + stored("00000000000000aa", "Interno 201", "pbx") + "," +
                  stored("00000000000000bb", "Importata", "import") + "]");
    struct Case {
        const char* cmd;
        const char* args;
        const char* answer;  // the error text, or the reply with any new id shown as NEW
        bool ok;
    };
    // The cases share one application and run in order. A blank name falls back to the trimmed
    // company; a no-break space counts as blank too, so the second case has neither. The source
    // sent for contact bb is ignored and stays import.
    static constexpr Case cases[] = {
        {"save_contact", R"({"contact":{"id":"","name":"  ","company":" Acme ","source":"local"}})",
         R"({"id":"NEW","name":"Acme","company":"Acme","phones":[],"email":"","notes":"","source":"local"})", true},
        {"save_contact", R"({"contact":{"id":"","name":" ","company":"\u00a0"}})", "Il nome è obbligatorio", false},
        {"save_contact", R"({"contact":{"id":"00000000000000aa","name":"Nuovo nome"}})",
         "Gli interni del centralino si modificano dal portale", false},
        {"save_contact", R"({"contact":{"id":"00000000000000bb","name":"Cambiata","source":"local"}})",
         R"({"id":"00000000000000bb","name":"Cambiata","company":"","phones":[],"email":"","notes":"","source":"import"})",
         true},
        {"save_contact", R"({"contact":{"name":"Senza id"}})", R"({"id":"NEW","name":"Senza id","company":"","phones":[],"email":"","notes":"","source":"local"})", true},
        {"delete_contact", R"({"id":"00000000000000aa"})", "null", true},
        {"delete_contact", R"({"id":"nessuno"})", "null", true},
        {"delete_contact", R"({})",
         "invalid args `id` for command `delete_contact`: command delete_contact missing required key id", false},
    };
    for (const auto& c : cases) {
        // The marker replaces the file but not the contacts in memory, so finding it again after
        // the call means that the command wrote nothing.
        ASSERT_TRUE(write_file_atomic(f.dir.path() / "contacts.json", "marker"));
        Answer a = f.call(c.cmd, c.args);
        // The seeded ids begin with 00, which keeps their replies out of this branch. The text
        // before the id is 7 characters long, so its 16 hex digits start at offset 7.
        if (a.ok && a.json.starts_with(R"({"id":")") && !a.json.starts_with(R"({"id":"00)")) {
            EXPECT_EQ(a.json.substr(7, 16).find_first_not_of("0123456789abcdef"), std::string::npos) << a.json;
            a.json.replace(7, 16, "NEW");
        }
        EXPECT_EQ(a, c.ok ? ok(c.answer) : err(c.answer)) << c.cmd << " " << c.args;
        // Every accepted change rewrites the file, an unknown id included.
        if (c.ok) {
            EXPECT_NE(f.file(), "marker") << c.args;
        } else {
            EXPECT_EQ(f.file(), "marker") << c.args;
        }
    }
    const Answer listed = f.call("list_contacts", "{}");
    ASSERT_TRUE(listed.ok);
    EXPECT_EQ(listed.json.find("Interno 201"), std::string::npos);
    EXPECT_EQ(f.file().find("Interno 201"), std::string::npos);
}

}  // namespace
}  // namespace solvani
