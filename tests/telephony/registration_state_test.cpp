// The registration state the page shows: per-account rows and, once the
// engine is ready, the aggregate.

#include <gtest/gtest.h>

#include "json/json_writer.hpp"
#include "telephony/registration_state.hpp"
#include "telephony/telephony_fixture.hpp"

namespace solvani {
namespace {

// The reply is compared as one string, so a key too many fails the test just like a wrong value.
std::string compact(const JsonValue& v) { return to_json_compact(v); }

// Rows of every kind, keys in byte order: an address in other letter case
// still finds its value, regint 0 is on line whatever the engine said.
TEST(RegistrationState, RowsPerAccount) {
    TelephonyFixture f;
    AccountEntry off = make_account("0000000d", "dario", "pbx.example");
    off.enabled = false;
    AccountEntry silent = make_account("0000000e", "elena", "pbx.example");
    silent.config.regint = 0;
    AccountEntry named = make_account("0000000a", "Anna", "PBX.example");
    // The blanks around the label must be gone in the row, and the label wins over the username.
    // Accounts without one are shown by username, as bruno is.
    named.label = " Ufficio ";
    f.store_accounts({named, make_account("0000000b", "bruno", "pbx.example"), off, silent});
    f.registrations.with([](Registrations& m) {
        m["sip:anna@pbx.example"] = JsonValue{{"type", "REGISTER_FAIL"}, {"param", "403 Forbidden"}};
        m["sip:elena@pbx.example"] = JsonValue{{"type", "REGISTER_FAIL"}};
    });
    // The test never sets the engine status, so the type at the end is the fixture's
    // ENGINE_STARTING and no aggregate appears.
    EXPECT_EQ(compact(registration_state(f.ctx)),
              R"({"accounts":[)"
              R"({"aor":"sip:Anna@PBX.example","id":"0000000a","name":"Ufficio","param":"403 Forbidden","type":"REGISTER_FAIL"},)"
              R"({"aor":"sip:bruno@pbx.example","id":"0000000b","name":"bruno","param":null,"type":"REGISTERING"},)"
              R"({"aor":"sip:dario@pbx.example","id":"0000000d","name":"dario","param":null,"type":"DISABLED"},)"
              R"({"aor":"sip:elena@pbx.example","id":"0000000e","name":"elena","param":null,"type":"NO_REGISTER"}],)"
              R"("type":"ENGINE_STARTING"})");
}

// The aggregate over the enabled accounts, only when the engine is ready;
// any other status comes back as stored.
TEST(RegistrationState, AggregateOnlyWhenReady) {
    // One engine status with a list of accounts, and the reply expected for them.
    struct Case {
        JsonValue status;
        std::vector<const char*> types;  // per account: a registration type, "" for none, "off" disabled, "silent" regint 0
        const char* expected;            // the reply without "accounts"
    };
    const JsonValue ready = {{"type", "ENGINE_READY"}};
    const JsonValue outdated = {{"type", "ENGINE_OUTDATED"}, {"param", "vecchio"}};
    // Only enabled accounts count. In the row with "3 linee", the two registered accounts and the
    // silent one make three, and the disabled one is left out. A failure next to an account still
    // in progress gives REGISTERING, not a partial result. A reason is passed on only when a
    // single enabled account fails; two failures give null.
    const Case cases[] = {
        {{{"type", "ENGINE_STARTING"}}, {"REGISTER_OK"}, R"({"type":"ENGINE_STARTING"})"},
        {outdated, {"REGISTER_OK"}, R"({"param":"vecchio","type":"ENGINE_OUTDATED"})"},
        {{{"type", "ENGINE_FAILED"}, {"param", "x"}}, {}, R"({"param":"x","type":"ENGINE_FAILED"})"},
        {ready, {}, R"({"type":"NO_ACCOUNT"})"},
        {ready, {"off", "off"}, R"({"type":"NO_ACCOUNT"})"},
        {ready, {"REGISTER_OK"}, R"({"param":null,"type":"REGISTER_OK"})"},
        {ready, {"REGISTER_OK", "silent", "REGISTER_OK", "off"}, R"({"param":"3 linee","type":"REGISTER_OK"})"},
        {ready, {"REGISTER_OK", "REGISTER_FAIL", ""}, R"({"param":"1 di 3","type":"REGISTER_PARTIAL"})"},
        {ready, {"REGISTER_FAIL", "REGISTER_FAIL"}, R"({"param":null,"type":"REGISTER_FAIL"})"},
        {ready, {"REGISTER_FAIL", "off"}, R"({"param":"motivo 0","type":"REGISTER_FAIL"})"},
        {ready, {"REGISTER_FAIL", "UNREGISTERING"}, R"({"type":"REGISTERING"})"},
        {ready, {"REGISTER_FAIL", ""}, R"({"type":"REGISTERING"})"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so no registration or account is carried over from the row
        // before.
        TelephonyFixture f;
        f.engine_status.set(c.status);
        std::vector<AccountEntry> list;
        for (std::size_t i = 0; i < c.types.size(); ++i) {
            const std::string user = "u" + std::to_string(i);
            // The index keeps ids, users and addresses distinct; one digit fills the id up to
            // eight characters, enough for these short lists.
            AccountEntry e = make_account("0000000" + std::to_string(i), user, "pbx.example");
            const std::string type = c.types[i];
            e.enabled = type != "off";
            if (type == "silent") e.config.regint = 0;
            // For "", "off" and "silent" the map stays without an entry, so these accounts must
            // get their state from their settings or from the missing entry.
            if (!type.empty() && type != "off" && type != "silent") {
                f.registrations.with([&](Registrations& m) {
                    // The reason carries the account's index, so "motivo 0" in the reply shows
                    // whose reason was taken. Successful accounts get one too, which must not
                    // reach the aggregate: a lone REGISTER_OK has a null param.
                    m["sip:" + user + "@pbx.example"] = JsonValue{{"type", type}, {"param", "motivo " + std::to_string(i)}};
                });
            }
            list.push_back(std::move(e));
        }
        f.store_accounts(std::move(list));
        JsonValue state = registration_state(f.ctx);
        // Disabled accounts keep their row, although the aggregate passes over them.
        EXPECT_EQ(state.at("accounts").size(), c.types.size()) << c.expected;
        // The rows have a test of their own; without them the expected text holds just the
        // aggregate.
        state.erase("accounts");
        EXPECT_EQ(compact(state), c.expected);
    }
}

TEST(RegistrationState, UnreadableAccountsCountAsNone) {
    TelephonyFixture f;
    f.engine_status.set(JsonValue{{"type", "ENGINE_READY"}});
    // A lone brace is not valid JSON, so loading the accounts fails.
    ASSERT_TRUE(write_file_atomic(f.accounts_path, "{"));
    // The reply is the same as for an empty list and shows no error.
    EXPECT_EQ(compact(registration_state(f.ctx)), R"({"accounts":[],"type":"NO_ACCOUNT"})");
}

}  // namespace
}  // namespace solvani
