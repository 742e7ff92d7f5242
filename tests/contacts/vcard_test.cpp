#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/decode_text.hpp"
#include "contacts/vcard.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

std::string json_of(const std::vector<Contact>& contacts) { return to_json_compact(contacts); }

// The phones of the one card of `text`, as "label=number" texts.
std::string phones_of(const std::string& text) {
    const auto cards = parse_vcard(text);
    if (cards.size() != 1) return "cards: " + std::to_string(cards.size());
    std::string out;
    for (const auto& p : cards[0].phones) out += (out.empty() ? "" : " | ") + p.label + "=" + p.number;
    return out;
}

std::string card(const std::string& body) { return "BEGIN:VCARD\nVERSION:3.0\nFN:X\n" + body + "END:VCARD\n"; }

TEST(Vcard, ReadsAPhoneExportInUtf16WithFoldsAndQuotedPrintable) {
    const std::string text = decode_text(slurp(std::string(SOLVANI_TEST_FIXTURES) + "/import/phone-utf16le.vcf"));
    EXPECT_EQ(json_of(parse_vcard(text)),
              R"([{"id":"","name":"Anna Rossi","company":"Studio Rossi",)"
              R"("phones":[{"label":"Cellulare","number":"+39 333 123 4567"},{"label":"Ufficio","number":"06 1234 5678"}],)"
              R"("email":"anna.rossi@example.it","notes":"Cliente dal 2019, caffè alle 10; richiama dopo le 15",)"
              R"("source":"import"},)"
              R"({"id":"","name":"Dott. Marco Bianchi","company":"","phones":[{"label":"Telefono","number":"0612345678"}],)"
              R"("email":"","notes":"Perchè no","source":"import"}])");
}

TEST(Vcard, PhoneLabelsAndNumbers) {
    struct Case {
        const char* lines;
        const char* phones;
    };
    static constexpr Case cases[] = {
        {"item1.TEL;TYPE=CELL: +39 347 1234567 \n", "Cellulare=+39 347 1234567"},
        {"TEL;TYPE=HOME,FAX:0612345678\nTEL;TYPE=PAGER:0612345678\n", ""},
        {"TEL;TYPE=WORK,VOICE:0612345678\n", "Ufficio=0612345678"},
        {"TEL;TYPE=work;type=cell:0612345678\n", "Cellulare=0612345678"},  // parameters are upper-cased
        {"tel;type=home:0612345678\n", "Casa=0612345678"},
        {"TEL:0612345678\n", "Telefono=0612345678"},
        {"TEL;VALUE=uri:tel:tel:+390612345678\n", "Telefono=+390612345678"},
        {"TEL:TEL:+390612345678\n", ""},  // only the lower-case prefix is a scheme
        {"TEL:123\nTEL:06-12x34\n", ""},   // too few digits; a letter
        {"TEL:06\\,1234567\n", ""},        // numbers are not unescaped
        {"A.B.TEL;TYPE=CELL:0612345678\n", "Cellulare=0612345678"},
    };
    for (const auto& c : cases) EXPECT_EQ(phones_of(card(c.lines)), c.phones) << c.lines;
}

TEST(Vcard, LinesFoldAndSoftBreakExactlyAsWritten) {
    struct Case {
        const char* text;
        const char* notes;
    };
    static constexpr Case cases[] = {
        // A continuation loses exactly one blank or TAB.
        {"NOTE:una\n  due\n\ttre\n", "una duetre"},
        // A soft break only after a line that says QUOTED-PRINTABLE and ends in "=".
        {"NOTE;ENCODING=QUOTED-PRINTABLE:caff=C3=\n=A8 =\nok\n", "caffè ok"},
        {"NOTE;encoding=quoted-printable:a=\nb\n", "ab"},
        {"NOTE:a=\nb\n", "a="},
        // The marker may come from a folded part of the line.
        {"NOTE;ENCODING=QUOTED-\n PRINTABLE:a=\nb\n", "ab"},
        // "=" takes exactly two hex digits; anything else stays.
        {"NOTE;QUOTED-PRINTABLE:a=3D=3db=4\n", "a==b=4"},
        {"NOTE;QUOTED-PRINTABLE:=G1=Z\n", "=G1=Z"},
        {"NOTE;QUOTED-PRINTABLE:ab=\n\nX-A:1\n", "ab"},  // a soft break before an empty line
        // Decoded bytes that are not UTF-8 are Windows-1252, whatever CHARSET says.
        {"NOTE;CHARSET=UTF-8;QUOTED-PRINTABLE:Perch=E8\n", "Perchè"},
        {"NOTE:riga\\nuno\\, due\\; tre\\\\n\n", "riga\nuno, due; tre\\\n"},
        {"NOTE:prima\nNOTE: seconda \n", "seconda"},
        {"NOTE:a\r\n b\r\n", "ab"},
    };
    for (const auto& c : cases) {
        const auto cards = parse_vcard(card(c.text));
        ASSERT_EQ(cards.size(), 1U) << c.text;
        EXPECT_EQ(cards[0].notes, c.notes) << c.text;
    }
}

TEST(Vcard, NamesCompaniesAndWhichCardsCount) {
    struct Case {
        const char* text;
        const char* names;  // "name/company" of each card returned, ";"-separated
    };
    static constexpr Case cases[] = {
        {"BEGIN:VCARD\nN:Rossi;Anna;;Dott.ssa;PhD\nEND:VCARD\n", "Dott.ssa Anna Rossi/"},
        {"BEGIN:VCARD\nN: Rossi ;Anna;Maria\nEND:VCARD\n", "Anna Maria Rossi/"},
        {"BEGIN:VCARD\nN:Rossi\\, Jr.\nFN: \nEND:VCARD\n", "Rossi, Jr./"},
        {"BEGIN:VCARD\nFN:Anna\nN:Rossi;Anna\nEND:VCARD\n", "Anna/"},
        {"BEGIN:VCARD\nORG:Acme\\, Inc.;Vendite\nEND:VCARD\n", "/Acme, Inc."},
        {"BEGIN:VCARD\nFN: \nN:;;;\nORG: \nEMAIL:a@b.it\nEND:VCARD\n", ""},
        {"BEGIN:VCARD\nFN:Aperta\n", ""},
        // BEGIN and END want exactly the word VCARD, in any case.
        {"begin:vcard\nFN:a\nend:VCard\n", "a/"},
        {"BEGIN:VCARD \nFN:a\nEND:VCARD\n", ""},
        {"BEGIN:VCARD\nFN:a\nEND: VCARD\nEND:VCARD\n", "a/"},
        // A second BEGIN discards the open card and its N.
        {"BEGIN:VCARD\nFN:persa\nN:Persa\nBEGIN:VCARD\nEMAIL:x@y.it\nEND:VCARD\n", ""},
        {"FN:fuori\nBEGIN:VCARD\nFN:uno\nEND:VCARD\nFN:tra\nEND:VCARD\nBEGIN:VCARD\nFN:due\nEND:VCARD", "uno/;due/"},
        {"BEGIN:VCARD\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Nicol=C3=B2\nEND:VCARD\n", "Nicolò/"},
    };
    for (const auto& c : cases) {
        std::string names;
        for (const auto& contact : parse_vcard(c.text)) {
            names += (names.empty() ? "" : ";") + contact.name + "/" + contact.company;
        }
        EXPECT_EQ(names, c.names) << c.text;
    }
}

TEST(Vcard, FirstNonBlankEmailWinsAndIsNotUnescaped) {
    const auto cards = parse_vcard(card("EMAIL: \nEMAIL;TYPE=WORK: a\\,b@example.it \nEMAIL:dopo@example.it\n"));
    ASSERT_EQ(cards.size(), 1U);
    EXPECT_EQ(cards[0].email, "a\\,b@example.it");
}

TEST(Vcard, UnescapeRunsItsFiveReplacementsInTurn) {
    EXPECT_EQ(vcard_unescape("a\\nb\\Nc\\,d\\;e\\\\f"), "a\nb\nc,d;e\\f");
    // An escaped backslash before n: the \n replacement has already run.
    EXPECT_EQ(vcard_unescape("C:\\\\new"), "C:\\\new");
    EXPECT_EQ(vcard_unescape("\\\\,"), "\\,");
}

}  // namespace
}  // namespace solvani
