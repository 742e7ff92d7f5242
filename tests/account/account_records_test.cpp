/*
 * Pins how account lists are read from JSON, validated, named and written back, by comparing whole
 * output strings and error texts. Two builders supply entries that the tests then alter. Reading
 * and validating are separate steps: the reader reports syntax, type and missing-field faults with
 * a position, while validate_accounts takes an Accounts value already in memory and returns a
 * single message, so the order of its checks is part of what is tested. The tests share no state
 * and touch no files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/account.hpp"

namespace solvani {
namespace {

// Passes validation when the user is well formed. Transport, regint, srtp and the optional fields
// keep their defaults (udp, 300, off, absent), and the expected JSON further down relies on them.
AccountConfig config(std::string user, std::string domain = "voip.example.it") {
    AccountConfig c;
    c.display_name = "Ufficio";
    c.username = std::move(user);
    c.domain = std::move(domain);
    return c;
}

AccountEntry entry(std::string id, AccountConfig c) {
    AccountEntry e;
    e.id = std::move(id);
    e.config = std::move(c);
    return e;
}

// Folds success and failure into one string so that a table can hold either outcome. The kind is
// checked with EXPECT_EQ because ASSERT macros return without a value and do not compile in a
// function that returns a string.
std::string validation_text(const Accounts& a) {
    auto r = validate_accounts(a);
    if (r) return "ok";
    EXPECT_EQ(r.error().kind, ConfigError::Kind::Message);
    return r.error().text();
}

TEST(AccountRecords, EmptyListIsWrittenAsFourLines) {
    // An absent default is written as null rather than left out, and no newline follows the
    // closing brace.
    EXPECT_EQ(accounts_to_json_pretty(Accounts{}), "{\n  \"list\": [],\n  \"default\": null\n}");
    auto empty = accounts_from_json("{}");
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(*empty, Accounts{});
}

TEST(AccountRecords, EntryTakesDefaultsAndIsWrittenWithAllThirteenKeys) {
    // The keys stand in another order than the writer's, and the unknown key zz is skipped
    // together with its nested value.
    auto read = accounts_from_json(
        R"({"list":[{"username":"201","zz":{"nested":[1,2]},"id":"0a1b2c3d","domain":"pbx.it","display_name":"Mario"}],)"
        R"("default":"0a1b2c3d"})");
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->list.size(), 1u);
    const AccountEntry& e = read->list[0];
    EXPECT_EQ(e, entry("0a1b2c3d", [] {
                  AccountConfig c;
                  c.display_name = "Mario";
                  c.username = "201";
                  c.domain = "pbx.it";
                  return c;
              }()));
    // Four entry keys come first, then the nine of the configuration in the same object: 4 + 9 =
    // 13. Values the input left out are written with their defaults.
    EXPECT_EQ(accounts_to_json_pretty(*read),
              "{\n"
              "  \"list\": [\n"
              "    {\n"
              "      \"id\": \"0a1b2c3d\",\n"
              "      \"label\": \"\",\n"
              "      \"enabled\": true,\n"
              "      \"managed\": false,\n"
              "      \"display_name\": \"Mario\",\n"
              "      \"username\": \"201\",\n"
              "      \"auth_user\": null,\n"
              "      \"domain\": \"pbx.it\",\n"
              "      \"transport\": \"udp\",\n"
              "      \"outbound_proxy\": null,\n"
              "      \"regint\": 300,\n"
              "      \"srtp\": \"off\",\n"
              "      \"pbx\": false\n"
              "    }\n"
              "  ],\n"
              "  \"default\": \"0a1b2c3d\"\n"
              "}");
    // Inside the backup the list stands one level deep.
    EXPECT_EQ(accounts_to_json_pretty(Accounts{}, 1), "{\n    \"list\": [],\n    \"default\": null\n  }");
}

TEST(AccountRecords, ReadingFaultsCarryTheReaderTexts) {
    // A complete entry of 54 characters. It follows the 10 of {"list":[{ in most cases, so
    // appended text starts at column 65.
    const std::string base = R"("id":"a","display_name":"","username":"u","domain":"d")";
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns count from 1 and point at the value, even when the key is at fault: the second
    // "username" fills columns 66 to 75, the colon is 76 and the value starts at 77. A missing
    // field shows only at the closing brace, hence column 52. An entry in array form is refused,
    // unlike the bare configuration below.
    const std::vector<Case> cases = {
        {R"({"list":[{)" + base + R"(,"username":"v"}]})", "duplicate field `username` at line 1 column 77"},
        {R"({"list":[{"enabled":true,)" + base + R"(,"enabled":false}]})", "duplicate field `enabled` at line 1 column 91"},
        {R"({"list":[["a","","u","d"]]})", "invalid type: sequence, expected struct AccountEntry at line 1 column 10"},
        {R"({"list":[{)" + base + R"(,"transport":"UDP"}]})",
         "unknown variant `UDP`, expected one of `udp`, `tcp`, `tls` at line 1 column 78"},
        {R"({"list":[{"id":"a","display_name":"","username":"u"}]})", "missing field `domain` at line 1 column 52"},
        {R"({"list":[{)" + base + R"(,"regint":-1}]})", "invalid value: integer out of range, expected u32 at line 1 column 75"},
    };
    for (const auto& c : cases) {
        auto r = accounts_from_json(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.error) << c.text;
    }

    // A bare configuration has the array form, up to its domain at least.
    auto array = account_config_from_json(R"(["Mario","201",null,"pbx.it"])");
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(*array, [] {
        AccountConfig c;
        c.display_name = "Mario";
        c.username = "201";
        c.domain = "pbx.it";
        return c;
    }());
    // Three elements stop short of the domain. The error gives the count found and the full count
    // of 9, and column 20 is the closing bracket.
    auto short_array = account_config_from_json(R"(["Mario","201",null])");
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().message,
              "invalid length 3, expected struct AccountConfig with 9 elements at line 1 column 20");

    // A document parsed whole (the backup) keeps the later of two equal keys.
    auto generic = accounts_from_value(
        parse_json_value(R"({"list":[{)" + base + R"(,"username":"v","enabled":true,"enabled":false}]})").value());
    // The repeated username that accounts_from_json refuses above is accepted on this path, so the
    // two readers must not be swapped for one another.
    ASSERT_TRUE(generic) << generic.error().message;
    EXPECT_EQ(generic->list[0].config.username, "v");
    EXPECT_FALSE(generic->list[0].enabled);
}

TEST(AccountRecords, ValidationTexts) {
    // Starts from a valid configuration, so the edit alone decides the outcome of a case.
    auto with = [](auto edit) {
        AccountConfig c = config("201");
        edit(c);
        Accounts a;
        a.list.push_back(entry("a", c));
        return a;
    };
    struct Case {
        const char* what;
        Accounts accounts;
        std::string text;
    };
    // The first character at fault is the one named: "a\tb\x01" stops at the tab, "a\x01\tb" at
    // the control character. White space is spelled «spazio», and that includes U+0085, which is a
    // C1 control as well; U+0090 is not white space and appears as itself. A username of one space
    // counts as a forbidden character, not as empty. Empty optional fields pass.
    const std::vector<Case> cases = {
        {"valid", with([](AccountConfig&) {}), "ok"},
        {"empty user", with([](AccountConfig& c) { c.username = ""; }), "Il campo «Utente» è obbligatorio"},
        {"space in user", with([](AccountConfig& c) { c.username = "2 01"; }),
         "Il campo «Utente» contiene un carattere non ammesso: «spazio»"},
        {"one space", with([](AccountConfig& c) { c.username = " "; }),
         "Il campo «Utente» contiene un carattere non ammesso: «spazio»"},
        {"tab", with([](AccountConfig& c) { c.username = "a\tb\x01"; }),
         "Il campo «Utente» contiene un carattere non ammesso: «spazio»"},
        {"no-break space", with([](AccountConfig& c) { c.username = "a\u00a0b"; }),
         "Il campo «Utente» contiene un carattere non ammesso: «spazio»"},
        {"control", with([](AccountConfig& c) { c.username = "a\x01\tb"; }),
         "Il campo «Utente» contiene un carattere non ammesso: «\x01»"},
        {"C1 control", with([](AccountConfig& c) { c.username = "a\u0085b\u0090"; }),
         "Il campo «Utente» contiene un carattere non ammesso: «spazio»"},
        {"C1 control shown", with([](AccountConfig& c) { c.username = "a\u0090b"; }),
         "Il campo «Utente» contiene un carattere non ammesso: «\u0090»"},
        {"semicolon in domain", with([](AccountConfig& c) { c.domain = "pbx;it"; }),
         "Il campo «Dominio» contiene un carattere non ammesso: «;»"},
        {"user checked before domain", with([](AccountConfig& c) { c.username = "<u>"; c.domain = ""; }),
         "Il campo «Utente» contiene un carattere non ammesso: «<»"},
        {"empty domain", with([](AccountConfig& c) { c.domain = ""; }), "Il campo «Dominio» è obbligatorio"},
        {"empty auth user", with([](AccountConfig& c) { c.auth_user = ""; c.outbound_proxy = ""; }), "ok"},
        {"comma in auth user", with([](AccountConfig& c) { c.auth_user = "a,b"; }),
         "Il campo «Utente di autenticazione» contiene un carattere non ammesso: «,»"},
        {"quote in proxy", with([](AccountConfig& c) { c.outbound_proxy = "sip:\"p\""; }),
         "Il campo «Outbound proxy» contiene un carattere non ammesso: «\"»"},
        {"free display name", with([](AccountConfig& c) { c.display_name = "\"Rossi, Mario\" <x>"; }), "ok"},
        {"srtp on udp", with([](AccountConfig& c) { c.srtp = SrtpMode::Optional; }),
         "La cifratura audio (SRTP) richiede il trasporto TLS"},
        {"srtp on tcp", with([](AccountConfig& c) { c.srtp = SrtpMode::Mandatory; c.transport = Transport::Tcp; }),
         "La cifratura audio (SRTP) richiede il trasporto TLS"},
        {"srtp on tls", with([](AccountConfig& c) { c.srtp = SrtpMode::Mandatory; c.transport = Transport::Tls; }), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(validation_text(c.accounts), c.text) << c.what;
}

TEST(AccountRecords, ListValidationTexts) {
    // Ids id0, id1, ... and users u0, u1, ... all differ, so no uniqueness rule is broken until a
    // test changes an entry.
    auto list_of = [](std::size_t n) {
        Accounts a;
        for (std::size_t i = 0; i < n; ++i) a.list.push_back(entry("id" + std::to_string(i), config("u" + std::to_string(i))));
        return a;
    };
    Accounts eight = list_of(8);
    eight.default_id = "missing";  // the default is not validated
    EXPECT_EQ(validation_text(eight), "ok");

    // The first entry is at fault too, yet the limit is reported: the count is checked before the
    // entries.
    Accounts nine = list_of(9);
    nine.list[0].config.username = "";
    EXPECT_EQ(validation_text(nine), "Al massimo 8 account");

    Accounts empty_id = list_of(2);
    empty_id.list[1].id = "";
    EXPECT_EQ(validation_text(empty_id), "Identificativo dell'account non valido");

    // A repeated id gives the same message as an empty one.
    Accounts same_id = list_of(2);
    same_id.list[1].id = same_id.list[0].id;
    EXPECT_EQ(validation_text(same_id), "Identificativo dell'account non valido");
    same_id.list[1].config.domain = "";  // the configuration is checked first
    EXPECT_EQ(validation_text(same_id), "Il campo «Dominio» è obbligatorio");

    // Entries a and c differ in letter case alone and have b between them, so comparing neighbours
    // would not find the pair. The message spells the address as the later entry does and names
    // the earlier one by its trimmed label.
    Accounts same_aor;
    same_aor.list.push_back(entry("a", config("Mario", "Pbx.example.IT")));
    same_aor.list[0].label = "  Sede  ";
    same_aor.list.push_back(entry("b", config("201", "x")));
    same_aor.list.push_back(entry("c", config("mARIO", "pbx.EXAMPLE.it")));
    EXPECT_EQ(validation_text(same_aor), "L'account sip:mARIO@pbx.EXAMPLE.it è già configurato («Sede»)");

    // Only ASCII letters fold.
    Accounts accented;
    accented.list.push_back(entry("a", config("u", "città.it")));
    accented.list.push_back(entry("b", config("u", "cittÀ.it")));
    EXPECT_EQ(validation_text(accented), "ok");
}

// The name is the first of label, display name and username that is not blank, trimmed at both
// ends. With all three blank it is an empty string.
TEST(AccountRecords, NamesAndEffectiveDefault) {
    AccountEntry e = entry("a", config("  201\t"));
    e.label = "  ";
    e.config.display_name = "";
    EXPECT_EQ(account_name(e), "201");
    e.config.display_name = "\u3000Mario Rossi\u00a0";
    EXPECT_EQ(account_name(e), "Mario Rossi");
    e.config.display_name = "";
    e.config.username = " \u2028 ";
    EXPECT_EQ(account_name(e), "");
    EXPECT_EQ(account_aor(config("Mario", "Pbx.IT")), "sip:Mario@Pbx.IT");

    AccountConfig a = config("201");
    AccountConfig b = a;
    EXPECT_TRUE(account_config_eq(a, b));
    b.auth_user = "";
    EXPECT_FALSE(account_config_eq(a, b));  // empty is not absent
    b = a;
    b.username = "201 ";
    EXPECT_FALSE(account_config_eq(a, b));

    // The stored default counts while its entry is present and enabled. Otherwise the first
    // enabled entry in list order takes over: a is disabled, so both "a" and the unknown "zz" lead
    // to b, not c.
    Accounts list;
    list.list = {entry("a", config("1")), entry("b", config("2")), entry("c", config("3"))};
    list.list[0].enabled = false;
    list.default_id = "c";
    EXPECT_EQ(effective_default(list), "c");
    list.default_id = "a";  // disabled
    EXPECT_EQ(effective_default(list), "b");
    list.default_id = "zz";
    EXPECT_EQ(effective_default(list), "b");
    for (auto& x : list.list) x.enabled = false;
    list.default_id = "c";
    EXPECT_EQ(effective_default(list), std::nullopt);
}

// Each entry carries its thirteen stored keys plus four computed ones: name, aor, has_password and
// is_default.
TEST(AccountRecords, GetAccountsReplyIsCompactWithDerivedValues) {
    Accounts list;
    list.list = {entry("a", config("201")), entry("b", config("202"))};
    list.list[1].label = "Casa";
    list.list[1].config.transport = Transport::Tls;
    list.default_id = "b";
    // The callback tells whether an entry has a password, so no credential store is needed here.
    // It says yes for a while b is the default, so a mix-up of the two flags would show.
    const std::string reply =
        accounts_reply_to_json(list, [](const AccountEntry& e) { return e.id == "a"; });
    EXPECT_EQ(reply,
              R"({"accounts":[)"
              R"({"id":"a","label":"","enabled":true,"managed":false,"display_name":"Ufficio","username":"201",)"
              R"("auth_user":null,"domain":"voip.example.it","transport":"udp","outbound_proxy":null,"regint":300,)"
              R"("srtp":"off","pbx":false,"name":"Ufficio","aor":"sip:201@voip.example.it","has_password":true,"is_default":false},)"
              R"({"id":"b","label":"Casa","enabled":true,"managed":false,"display_name":"Ufficio","username":"202",)"
              R"("auth_user":null,"domain":"voip.example.it","transport":"tls","outbound_proxy":null,"regint":300,)"
              R"("srtp":"off","pbx":false,"name":"Casa","aor":"sip:202@voip.example.it","has_password":false,"is_default":true}],)"
              R"("default":"b","max":8})");
    EXPECT_EQ(accounts_reply_to_json(Accounts{}, [](const AccountEntry&) { return false; }),
              R"({"accounts":[],"default":null,"max":8})");
}

}  // namespace
}  // namespace solvani
