/*
 * Follows a CSV address book from its text to contacts: choosing the delimiter, splitting the text
 * into records, giving phone columns their labels and building contacts from the rows. Each step
 * is tested on its own with a table of cases, then parse_contacts_csv runs them together on short
 * texts and on exported files. The exported files pass through decode_text first, because the
 * parser expects text that is already decoded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/contacts_csv.hpp"
#include "contacts/csv_reader.hpp"
#include "contacts/decode_text.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

// Comparing the complete JSON also catches a field that was filled when it should have stayed
// empty.
std::string json_of(const std::vector<Contact>& contacts) { return to_json_compact(contacts); }

std::string fixture_text(const char* name) {
    return decode_text(slurp(std::string(SOLVANI_TEST_FIXTURES) + "/import/" + name));
}

// Each record's fields joined with "|", records with "/".
std::string shape(const std::vector<CsvRecord>& records) {
    // An empty record adds nothing between its slashes, so "a/b//c" means four records with the
    // third one empty.
    std::string out;
    for (std::size_t r = 0; r < records.size(); ++r) {
        if (r) out += '/';
        for (std::size_t f = 0; f < records[r].size(); ++f) out += (f ? "|" : "") + records[r][f];
    }
    return out;
}

TEST(ContactsCsv, DelimiterFromPlainCountsOfTheFirstLine) {
    struct Case {
        const char* text;
        char delimiter;
    };
    // The candidates are semicolon, comma and tab in that order, and a later one wins a tie.
    // "a;b,c,d" has one semicolon against two commas, so the comma wins; "Nome" has none of them,
    // a tie at zero that falls to the tab.
    static constexpr Case cases[] = {
        {"Nome;Cognome;Telefono", ';'},
        {"a;b;c,d", ';'},
        {"a;b,c,d", ','},
        {"a;;b,,c", ','},           // a tie goes to the later candidate
        {"a,b\tc", '\t'},
        {"Nome", '\t'},              // none of the three
        {"\"a;b;c\",d", ';'},        // quotes are not taken into account
        {"a,b\r\nc;d;e;f", ','},      // only the first line counts
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        // Without a line break find returns npos and substr keeps the whole text.
        const std::string first = text.substr(0, text.find("\r\n"));
        EXPECT_EQ(detect_csv_delimiter(first), c.delimiter) << c.text;
    }
}

TEST(ContactsCsv, PhoneColumnLabelsInOrderOfTheirTests) {
    struct Case {
        const char* header;
        const char* label;  // "" for no phone column
    };
    // The order of the tests shows where a header fits two of them: "home fax" is ruled out as a
    // fax before "home" can make it Casa, and "telefono cellulare" is taken as a mobile before the
    // general Telefono. "tel" counts alone or with its dot, which keeps "tel 2" and "hotel" out.
    static constexpr Case cases[] = {
        {"home fax", ""},
        {"fax ufficio", ""},
        {"pager", ""},
        {"isdn", ""},
        {"telefono cellulare", "Cellulare"},
        {"mobile phone", "Cellulare"},
        {"home phone 2", "Casa"},
        {"telefono abitazione", "Casa"},
        {"company main phone", "Centralino"},
        {"business phone 2", "Ufficio"},
        {"telefono ufficio", "Ufficio"},
        {"other phone", "Telefono"},
        {"tel", "Telefono"},
        {"tel. 2", "Telefono"},
        {"tel 2", ""},
        {"hotel", ""},
        {"numero", "Telefono"},
        {"numero civico", ""},
        {"e-mail", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(phone_column_label(c.header).value_or(""), c.label) << c.header;
}

TEST(ContactsCsv, ReaderQuotesAndRecordEnds) {
    struct Case {
        const char* text;
        const char* shape;
    };
    // A line end after the last record starts no new one, whereas two carriage returns in a row
    // enclose an empty record.
    static constexpr Case cases[] = {
        {"a,b\nc,d", "a|b/c|d"},
        {"a,b\r\nc,d\r\n", "a|b/c|d"},
        {"a\rb\r\rc", "a/b//c"},                    // CR alone ends a record too
        {"\"x, y\nz\",\"say \"\"hi\"\"\"\nnext", "x, y\nz|say \"hi\"/next"},
        {"\"a\r\nb\"", "a\r\nb"},
        {"ab\"c,d\"", "ab\"c|d\""},                 // a quote inside an unquoted field stays
        {"\"ab\"cd,e", "abcd|e"},                   // text after a closing quote stays
        {"\"\",", "|"},
        {" \"a\" ,b", " \"a\" |b"},                 // not trimmed, not a quoted field
    };
    for (const auto& c : cases) {
        auto records = read_csv_records(c.text, ',');
        ASSERT_TRUE(records.has_value()) << c.text;
        EXPECT_EQ(shape(*records), c.shape) << c.text;
    }
}

TEST(ContactsCsv, AnUnclosedQuoteFailsWithItsLineAndNoContent) {
    const auto failed = parse_contacts_csv("Nome;Note\r\nAnna;ok\rBea;\"segreto\r\nancora\r\n");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "file CSV non leggibile: virgolette non chiuse (riga 3)");
}

TEST(ContactsCsv, ItalianExportInWindows1252) {
    // A row with only a company keeps its empty name here; the parser does not copy the company
    // into it.
    EXPECT_EQ(json_of(parse_contacts_csv(fixture_text("rubrica-1252.csv")).value()),
              R"([{"id":"","name":"Giulia Verdi","company":"Società Verdi & Figli",)"
              R"("phones":[{"label":"Cellulare","number":"347 765 4321"}],"email":"","notes":"","source":"import"},)"
              R"({"id":"","name":"","company":"Ditta Nera","phones":[],"email":"","notes":"","source":"import"}])");
}

TEST(ContactsCsv, EnglishMailProgramExport) {
    EXPECT_EQ(json_of(parse_contacts_csv(fixture_text("outlook-en.csv")).value()),
              R"([{"id":"","name":"John Smith","company":"Acme, Inc.","phones":[)"
              R"({"label":"Ufficio","number":"+1 (555) 010-2000"},{"label":"Casa","number":"555.010.3000"},)"
              R"({"label":"Cellulare","number":"+1 555 010 4000"}],)"
              R"("email":"john.smith@example.com","notes":"","source":"import"}])");
}

TEST(ContactsCsv, RowsToContacts) {
    struct Case {
        const char* text;
        const char* names;  // "name/company/phones/email/notes" per contact, ";"-separated
    };
    // A blank full name does not win over the parts: " " with Anna, " Maria " and Rossi gives
    // "Anna Maria Rossi", each part trimmed. "123" and "abc 12345" do not pass as phones, so the
    // contact stays without them.
    static constexpr Case cases[] = {
        // "name" is the full name, "nome" the first name; the first column of a role wins.
        {"Name,Nome,Cognome\nAnna Rossi,Bea,Neri", "Anna Rossi////"},
        {"Full Name;Nome;Secondo nome;Cognome\n ;Anna; Maria ;Rossi", "Anna Maria Rossi////"},
        {"NOME;nome\nAnna;Bea", "Anna////"},
        {" E-Mail Address ,Notes,Company\nx@y.it, nota ,Acme", "/Acme//x@y.it/nota"},
        // A row shorter than the header, or longer.
        {"Nome,Cognome,Telefono\nAnna\nBea,Neri,06 1234567,extra", "Anna////;Bea Neri//Telefono=06 1234567//"},
        // Phones: as written when they look like one.
        {"Nome;Tel;Tel. casa\nAnna;06/123.45-67;abc 12345", "Anna//Telefono=06/123.45-67//"},
        {"Nome;Telefono\nAnna;123", "Anna////"},
        // Rows without name and company are dropped.
        {"Nome;Cognome;E-mail;Telefono\n;;x@y.it;0612345678\nAnna;;;", "Anna////"},
        {"Società;Telefono\nAcme;0612345678", "/Acme/Telefono=0612345678//"},
        // No roles, an empty header row, no rows.
        {"Colonna;Altro\nAnna;Bea", ""},
        {"\nAnna", ""},
        {"", ""},
        {"Nome", ""},
    };
    for (const auto& c : cases) {
        auto contacts = parse_contacts_csv(c.text);
        // A text with no usable columns or rows is a success with an empty list, not an error.
        ASSERT_TRUE(contacts.has_value()) << c.text;
        std::string names;
        for (const auto& contact : *contacts) {
            std::string phones;
            for (const auto& p : contact.phones) phones += (phones.empty() ? "" : ",") + p.label + "=" + p.number;
            names += (names.empty() ? "" : ";") + contact.name + "/" + contact.company + "/" + phones + "/" +
                     contact.email + "/" + contact.notes;
        }
        EXPECT_EQ(names, c.names) << c.text;
    }
}

}  // namespace
}  // namespace solvani
