/*
 * Runs a table of typed inputs through normalize_dial_target, which yields a SIP address or an
 * Italian message for the user. A leading tel: or callto: is dropped first; text with an @ is then
 * treated as an address, and other text as a number completed with the account's domain.
 */
#include <gtest/gtest.h>

#include "telephony/dial_target.hpp"

namespace solvani {
namespace {

TEST(DialTarget, NumbersAndAddressesForTheAccountDomain) {
    // `out` holds the address on success and the error text on failure.
    struct Case {
        std::string in, out;
    };
    // In the first row blanks, brackets, dot, hyphen and slash fall away, leaving +39120. A plus
    // is accepted only in front, and # is escaped as %23. Only lower-case tel: is recognised,
    // while SIP: passes in capitals. A no-break space is trimmed at the edge but refused inside an
    // address.
    const Case cases[] = {
        {" +3 (9).1-2/0 ", "sip:+39120@d.example"},
        {"tel:061", "sip:061@d.example"},
        {"callto:061", "sip:061@d.example"},
        {"TEL:061", "Carattere non valido nel numero: «T»"},
        {"*72#", "sip:*72%23@d.example"},
        {"06+123", "Carattere non valido nel numero: «+»"},
        {"0\t6", "Carattere non valido nel numero: «\t»"},
        {"06,1", "Carattere non valido nel numero: «,»"},
        {"+", "Inserisci un numero"},
        {"()-", "Inserisci un numero"},
        {" \u00a0", "Inserisci un numero"},
        {"201@e.example", "sip:201@e.example"},
        {"sips:201@x", "sips:201@x"},
        {"SIP:201@x", "SIP:201@x"},
        {"sipario@pbx", "sip:sipario@pbx"},  // "sip" is no scheme without its colon
        {"a@", "sip:a@"},
        {"sip:a b@x", "Indirizzo SIP non valido"},
        {"sip:a\u0085b@x", "Indirizzo SIP non valido"},
        {"sip:a\x01" "b@x", "Indirizzo SIP non valido"},
        {"sip:<a>@x", "Indirizzo SIP non valido"},
        {"sip:\"a\"@x", "Indirizzo SIP non valido"},
        {"sip:a\x7f" "b@x", "Indirizzo SIP non valido"},
        {"sip:a\u009f@x", "Indirizzo SIP non valido"},
        {"sip:a\u00a0b@x", "Indirizzo SIP non valido"},
        {"SIPario@pbx", "sip:SIPario@pbx"},
        {"si@x", "sip:si@x"},
        {"tel:sip:201@x", "sip:201@x"},
        {"tel:", "Inserisci un numero"},
        {"callto:", "Inserisci un numero"},
        {"callto:+39 06 1", "sip:+39061@d.example"},
        {"\u00e8", "Carattere non valido nel numero: «\u00e8»"},
    };
    for (const auto& c : cases) {
        auto r = normalize_dial_target(c.in, "d.example");
        EXPECT_EQ(r ? *r : r.error(), c.out) << c.in;
    }
}

}  // namespace
}  // namespace solvani
