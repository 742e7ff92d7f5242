#include <gtest/gtest.h>

#include <string>

#include "contacts/contact_lookup.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

Contact person(std::string name, std::string company, std::vector<Phone> phones, std::string source = "local") {
    Contact c;
    c.id = name;
    c.name = std::move(name);
    c.company = std::move(company);
    c.phones = std::move(phones);
    c.source = std::move(source);
    return c;
}

TEST(ContactLookup, TheFirstStoredOwnerOfAMatchingNumberWins) {
    TempDir dir;
    ContactStore store = load_contacts(dir.path());
    store.contacts = {
        person("Anna", "Acme", {{"Casa", "06 1111 2222"}, {"Ufficio", "+39 02 1234 5678"}}),
        person("Bruno", "", {{"Ufficio", "0212345678"}}),
        person("Interno", "", {{"Interno", "10"}, {"Interno", "201"}}, "pbx"),
        person("Carla", "", {{"Sip", "sip:0311112222@10.0.0.9"}, {"Estero", "+44 20 3333 4444"}}),
    };
    Locked<ContactStore> contacts(store);
    const std::pair<const char*, const char*> cases[] = {
        {"sip:0212345678@pbx.test", "Anna"},  // also Bruno's, but Anna is stored first
        {"tel:+390611112222", "Anna"},
        {"sip:201@10.0.0.1", "Interno"},     // every source takes part
        {"10", ""},                          // fewer than 3 digits matches nobody
        {"sip:999@pbx.test", ""},
        {"0311112222", "Carla"},             // the digits of a stored address's host are not its number's
        {"020 3333 4444", "Carla"},          // the last nine digits
    };
    for (const auto& [number, name] : cases) {
        auto found = lookup_contact_name(contacts, number);
        EXPECT_EQ(found ? found->name : "", name) << number;
    }
    // The lock is free again after a lookup, and the whole contact is handed out.
    EXPECT_EQ(contacts.with([](ContactStore& s) { return s.contacts.size(); }), 4u);
    auto copy = find_contact_by_number(store, "+39 06 1111 2222");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->company, "Acme");
    EXPECT_EQ(copy->phones.size(), 2u);
}

}  // namespace
}  // namespace solvani
