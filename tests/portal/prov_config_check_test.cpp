/*
 * Feeds JSON documents to parse_prov_config and checks which fault it reports, or what it keeps of
 * a valid configuration. The faults have a fixed order: shape and types, then the account, then
 * the password, then the extensions. Error texts are compared whole, so a change of wording or of
 * order shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json_text_reader.hpp"
#include "portal/prov_config_check.hpp"

namespace solvani {
namespace {

// value() throws when the text is not JSON, so a mistyped case stops the test instead of passing
// for a fault found by the check.
JsonValue doc(std::string_view text) { return parse_json_value(text).value(); }

// A document with every fault the check looks for, each case mending the ones
// before it: the first fault left decides the text.
TEST(ParseProvConfig, FirstFaultInOrderDecides) {
    constexpr const char* prefix = "risposta del server di attivazione non valida: ";
    struct Case {
        const char* name;
        std::string document;
        std::string expected;
    };
    // The account case has an empty domain, an empty password and a blank extension number, and
    // only the domain is reported. In the last case a no-break space with a tab counts as no
    // number; "C" has none either, but the first one found is named, with its spaces kept.
    const Case cases[] = {
        {"not an object", R"("configurazione")", "invalid type: string, expected struct ProvConfig"},
        {"none at all", "null", "invalid type: null, expected struct ProvConfig"},
        {"unknown transport: its name is never quoted",
         R"({"account":{"display_name":"","username":"","domain":"","transport":"quic\"<b>segreto","password":""},
             "extensions":[{"name":"A","number":" "}]})",
         "unknown variant, expected one of `udp`, `tcp`, `tls`"},
        {"password of another type", R"({"account":{"display_name":"","username":"","domain":"","password":7}})",
         "invalid type: integer, expected a string"},
        {"account check", R"({"account":{"display_name":"","username":"201","domain":"","password":""},
                             "extensions":[{"name":"A","number":" "}]})",
         "account: Il campo «Dominio» è obbligatorio"},
        {"empty password", R"({"account":{"display_name":"","username":"201","domain":"pbx.example.it","password":""},
                              "extensions":[{"name":"A","number":" "}]})",
         "password vuota o non valida"},
        {"password with NUL", R"({"account":{"display_name":"","username":"201","domain":"pbx.example.it",
                                 "password":"a\u0000b"}})",
         "password vuota o non valida"},
        {"second extension without a number, later ones too",
         R"({"account":{"display_name":"","username":"201","domain":"pbx.example.it"},
             "extensions":[{"name":"A","number":"202"},{"name":" Bruno ","number":"\u00a0\t"},{"name":"C","number":""}]})",
         "interno senza numero:  Bruno "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_prov_config(doc(c.document));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, PortalError::Kind::InvalidResponse);
        EXPECT_EQ(r.error().text(), prefix + c.expected);
        // "segreto" is part of the unknown transport's name: a value sent by the server must not
        // reach the error text.
        EXPECT_EQ(r.error().text().find("segreto"), std::string::npos);
    }
}

// A missing password is valid and stays nullopt, whereas an empty one is refused above. A null
// refresh_secs likewise reads as not given.
TEST(ParseProvConfig, AccountWithoutPasswordPasses) {
    auto r = parse_prov_config(doc(R"({"tenant":{"name":"Studio Rossi"},
        "account":{"display_name":"Mario","username":"201","domain":"pbx.example.it","transport":"tls","srtp":"mandatory"},
        "extensions":[{"name":"Anna","number":" 202 ","department":"Vendite"}],"refresh_secs":null})"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->tenant.name, "Studio Rossi");
    EXPECT_FALSE(r->account.password);
    EXPECT_EQ(r->account.config.transport, Transport::Tls);
    ASSERT_EQ(r->extensions.size(), 1U);
    EXPECT_EQ(r->extensions[0].number, " 202 ") << "checked trimmed, kept as sent";
    EXPECT_FALSE(r->refresh_secs);
}

}  // namespace
}  // namespace solvani
