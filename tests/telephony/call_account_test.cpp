/*
 * Checks which account a call uses, first when dialling and then for a call that already exists.
 * Dialling starts from a named account or the default, and may move a short internal number to a
 * PBX account. An existing call uses the address the engine reported for it, looked up among the
 * stored accounts, with the default as fallback. Errors are returned as text, and the helpers fold
 * them into the same string as the id.
 */
#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "telephony/call_account.hpp"
#include "telephony/telephony_fixture.hpp"

namespace solvani {
namespace {

// The two trailing flags are enabled and then pbx, so a PBX account has to spell out both.
AccountEntry named(std::string id, std::string label, std::string user, std::string domain, bool enabled = true,
                   bool pbx = false) {
    AccountEntry e = make_account(std::move(id), std::move(user), std::move(domain), pbx);
    e.label = std::move(label);
    e.enabled = enabled;
    return e;
}

// The chosen entry's id, or the refusal.
std::string chosen(const Accounts& accounts, std::optional<std::string> id, std::string_view target) {
    auto r = choose_dial_account(accounts, id, target);
    return r ? r->id : r.error();
}

TEST(DialAccount, NamedDefaultAndInternalNumbers) {
    // The stored default is disabled: the first enabled entry stands in.
    const Accounts office{{named("0000000a", "Vecchio", "100", "old.example", false),
                           named("0000000b", "Casa", "300", "casa.example"),
                           named("0000000c", "Spento", "205", "pbx.example", false, true),
                           named("0000000d", "Centralino", "201", "pbx.example", true, true)},
                          "0000000a"};
    struct Case {
        std::optional<std::string> id;
        std::string target, out;
    };
    // With no id, 204 starts at the disabled default, falls to 0000000b and is then routed to
    // 0000000d, the enabled PBX account; 0000000c is also a PBX but is disabled. Routing takes two
    // to six ASCII digits once outer blanks are gone, so "2" and "1234567" stay with 0000000b.
    const Case cases[] = {
        {"0000000b", "204", "0000000b"},  // a named account is never routed
        {"0000000a", "204", "L'account «Vecchio» è disattivato"},
        {"0000000f", "204", "Account non trovato"},
        {"", "204", "0000000d"},  // empty names none; the first enabled PBX account
        {std::nullopt, "20", "0000000d"},
        {std::nullopt, " 204 ", "0000000d"},
        {std::nullopt, "123456", "0000000d"},
        {std::nullopt, "2", "0000000b"},
        {std::nullopt, "1234567", "0000000b"},
        {std::nullopt, "20a", "0000000b"},
        {std::nullopt, "+39", "0000000b"},
        {std::nullopt, "\u0662\u0660", "0000000b"},  // digits, but not ASCII ones
    };
    for (const auto& c : cases) EXPECT_EQ(chosen(office, c.id, c.target), c.out) << c.target;

    // A PBX default keeps its calls; without an enabled PBX account nothing is routed.
    EXPECT_EQ(chosen(Accounts{office.list, "0000000d"}, std::nullopt, "300"), "0000000d");
    // With Casa alone, 204 looks internal but has nowhere to be routed, and the call stays on the
    // default.
    EXPECT_EQ(chosen(Accounts{{office.list[1]}, std::nullopt}, std::nullopt, "204"), "0000000b");
    // Both entries left here are disabled, which counts the same as having no accounts.
    EXPECT_EQ(chosen(Accounts{{office.list[0], office.list[2]}, std::nullopt}, std::nullopt, "204"),
              "Nessun account configurato");
}

TEST(CallAccount, TheEngineReportedAccountElseTheDefault) {
    TelephonyFixture f;
    f.store_accounts({named("0000000a", "Casa", "300", "casa.example"),
                      named("0000000b", "Ufficio", "201", "pbx.example", false)});
    f.call_accounts.with([](CallAccounts& m) {
        // A call already tied to an account keeps it even when that account is disabled; the
        // enabled check applies to the fallback. The address is matched without regard to case.
        m["c1"] = "SIP:201@PBX.example";  // the disabled one, in other letter case
        m["c2"] = "sip:999@elsewhere.example";
    });
    const auto picked = [&](const std::string& call) {
        auto r = pick_account(f.ctx, call);
        return r ? r->id : r.error();
    };
    EXPECT_EQ(picked("c1"), "0000000b");
    EXPECT_EQ(picked("c2"), "0000000a");
    // c2 has an address that matches no stored account and c3 has no address at all; both end at
    // the default.
    EXPECT_EQ(picked("c3"), "0000000a");

    f.store_accounts({named("0000000b", "Ufficio", "201", "pbx.example", false)});
    EXPECT_EQ(picked("c3"), "Nessun account configurato");
    // The file is cut short behind the store's back. The pick must report the unreadable
    // configuration, even for c1, and not fall back to another account.
    ASSERT_TRUE(write_file_atomic(f.accounts_path, "{"));
    EXPECT_TRUE(picked("c1").starts_with("configurazione non leggibile")) << picked("c1");
}

}  // namespace
}  // namespace solvani
