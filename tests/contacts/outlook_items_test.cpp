/*
 * Checks the two steps from JSON text to contacts: classic_items_from_json reads a list strictly
 * and keeps the values as they came, and classic_items_to_contacts then trims, drops and labels
 * them. The first two tests compare plain text, either the items written back as JSON or the error
 * message. The last one prints the contacts as lines and compares them in one go.
 */
#include <gtest/gtest.h>

#include <string>

#include "contacts/outlook_items.hpp"

namespace solvani {
namespace {

std::string items(std::string_view text) {
    auto r = classic_items_from_json(text);
    return r ? to_json_compact(*r) : r.error().message;
}

constexpr const char* empty_item = R"({"n":null,"c":null,"b":null,"b2":null,"m":null,"h":null,"cm":null,"pr":null,"o":null})";

// Unknown keys are skipped and key case counts: "N" and "B2" leave n and b2 untouched. An item may
// also be an array, read by position in the order of the nine keys of empty_item.
TEST(OutlookItems, ItemsAreKeptAsReceived) {
    const std::pair<const char*, std::string> cases[] = {
        {"[]", "[]"},
        {"[{}]", std::string("[") + empty_item + "]"},
        {"[[null,null,null,null,null,null,null,null,null]]", std::string("[") + empty_item + "]"},
        {R"([{"mc":"IPM.Contact","N":"x","B2":"y","n":" Mario Rossi ","m":"","pr":"+39 06 1234"}])",
         R"([{"n":" Mario Rossi ","c":null,"b":null,"b2":null,"m":"","h":null,"cm":null,"pr":"+39 06 1234","o":null}])"},
        {R"([{"n":"A"},["B","C","1","2","3","4","5","6","7"]])",
         R"([{"n":"A","c":null,"b":null,"b2":null,"m":null,"h":null,"cm":null,"pr":null,"o":null},)"
         R"({"n":"B","c":"C","b":"1","b2":"2","m":"3","h":"4","cm":"5","pr":"6","o":"7"}])"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(items(text), want) << text;
}

TEST(OutlookItems, OneBadItemFailsTheWholeList) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([{"n":"A"},{"n":"B","m":3932}])", "invalid type: integer, expected a string at line 1 column 25"},
        {R"([{"n":"A"},{"n":"B","n":"C"}])", "duplicate field `n` at line 1 column 25"},
        {R"([{"n":"A"},"B"])", "invalid type: string, expected struct ClassicItem at line 1 column 12"},
        {R"([[null,null,null,null,null,null,null,null]])",
         "invalid length 8, expected struct ClassicItem with 9 elements at line 1 column 42"},
        {R"({"n":"A"})", "invalid type: map, expected a sequence at line 1 column 1"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(items(text), want) << text;
}

// Phones follow the item's field order, and a blank or repeated number is left out: b2 is " 06 1
// ", which trims to the number already taken from b. The second item has only blanks, a no-break
// space among them, and gives no contact.
TEST(OutlookItems, ItemsBecomeOutlookContacts) {
    auto items = classic_items_from_json(
        R"([{"n":" Mario Rossi ","c":"Acme","b":"06 1","b2":" 06 1 ","m":"333 2","h":"","cm":"06 3","pr":"333 2","o":"9"},)"
        R"({"n":" ","c":"\u00a0"},{"c":" Sola Srl "},{"n":"Senza","b":" "}])");
    ASSERT_TRUE(items);
    const auto contacts = classic_items_to_contacts(*items);
    std::string got;
    for (const auto& c : contacts) {
        got += c.id + "|" + c.name + "|" + c.company + "|" + c.source + "|" + c.email + "|" + c.notes + "|";
        for (const auto& p : c.phones) got += p.label + "=" + p.number + ";";
        got += "\n";
    }
    EXPECT_EQ(got,
              "|Mario Rossi|Acme|outlook|||Ufficio=06 1;Cellulare=333 2;Centralino=06 3;Altro=9;\n"
              "||Sola Srl|outlook|||\n"
              "|Senza||outlook|||\n");
}

}  // namespace
}  // namespace solvani
