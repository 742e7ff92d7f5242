/*
 * Pins down the stored activation state, the status reply made from it, the times of the next
 * check and the reading of the portal's configuration document. JSON is compared as exact text, so
 * key order, defaults and error wording all count. The two readers differ in strictness: the state
 * refuses a repeated key, while the configuration lets a later password win.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/atomic_file.hpp"
#include "portal/provisioning_records.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Only the server is required on reading; the other fields take defaults and are all written out
// on the next save, nulls included.
TEST(ProvState, ServerAloneIsAnActivationAndWritesAllSevenKeys) {
    TempDir dir;
    const auto path = dir.path() / "provisioning.json";
    ASSERT_TRUE(write_file_atomic(path, R"({"server":"https://portale.example"})"));
    auto state = load_prov_state(path);
    ASSERT_TRUE(state);
    ASSERT_TRUE(save_prov_state(path, *state));
    EXPECT_EQ(read_file(path).value(),
              "{\n"
              "  \"server\": \"https://portale.example\",\n"
              "  \"tenant\": \"\",\n"
              "  \"etag\": null,\n"
              "  \"activated_at\": 0,\n"
              "  \"last_check\": null,\n"
              "  \"last_error\": null,\n"
              "  \"refresh_secs\": 0\n"
              "}");
    // Each field gets a value other than its default, so one lost in saving or loading would show.
    // The quotes inside the etag also test the escaping.
    state->tenant = "Rossi Srl";
    state->etag = "W/\"7\"";
    state->activated_at = 1766300000;
    state->last_check = 1766303600;
    state->last_error = "portale non raggiungibile";
    state->refresh_secs = 900;
    ASSERT_TRUE(save_prov_state(path, *state));
    auto again = load_prov_state(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(to_json_compact(*again), to_json_compact(*state));
}

// An array is read by position, so one holding just the server is enough, and unknown keys are
// skipped. Null is accepted for the etag, the last check and the last error, but not for the
// tenant. 18446744073709551616 is one more than a u64 holds and is therefore reported as floating
// point.
TEST(ProvState, AnythingButAProvStateMeansNotActivated) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(["https://p"])", "ok"},
        {R"({"server":"s","etag":null,"last_check":null,"last_error":null,"x":{"y":[]}})", "ok"},
        {R"({"tenant":"t"})", "missing field `server` at line 1 column 14"},
        {R"({"server":"s","tenant":null})", "invalid type: null, expected a string at line 1 column 24"},
        {R"({"server":"s","server":"t"})", "duplicate field `server` at line 1 column 24"},
        {R"({"server":"s","activated_at":-1})", "invalid value: integer out of range, expected u64 at line 1 column 30"},
        {R"({"server":"s","refresh_secs":18446744073709551616})",
         "invalid type: floating point, expected u64 at line 1 column 30"},
        {R"([])", "invalid length 0, expected struct ProvState with 7 elements at line 1 column 2"},
    };
    for (const auto& [text, want] : cases) {
        auto r = prov_state_from_json(text);
        EXPECT_EQ(r ? std::string("ok") : r.error().message, want) << text;
    }
    TempDir dir;
    const auto path = dir.path() / "provisioning.json";
    // A file that is not there and one that does not parse give the same empty result, so both
    // mean not activated.
    EXPECT_FALSE(load_prov_state(path));
    ASSERT_TRUE(write_file_atomic(path, R"({"server":"s","server":"t"})"));
    EXPECT_FALSE(load_prov_state(path));
}

// Without a state the reply still has all its keys, with empty strings and nulls, and managed is
// false.
TEST(ProvState, StatusReplyBytes) {
    EXPECT_EQ(provisioning_status_to_json(prov_status_of(std::nullopt)),
              R"({"managed":false,"tenant":"","server":"","last_check":null,"last_error":null,"default_server":null})");
    ProvState s;
    s.server = "https://p";
    s.tenant = "T";
    s.last_check = 42;
    s.last_error = "errore";
    EXPECT_EQ(provisioning_status_to_json(prov_status_of(s)),
              R"({"managed":true,"tenant":"T","server":"https://p","last_check":42,"last_error":"errore","default_server":null})");
}

// The floor is 300 seconds: 299 becomes 300 and 301 stays. A portal that gives no interval gets
// 3600.
TEST(ProvState, IntervalsHaveAFloorAndNeverWrap) {
    EXPECT_EQ(prov_refresh_to_store(std::nullopt), 3600u);
    const std::pair<std::uint64_t, std::uint64_t> stored[] = {{0, 300}, {299, 300}, {300, 300}, {301, 301}, {u64_max, u64_max}};
    for (const auto& [asked, want] : stored) EXPECT_EQ(prov_refresh_to_store(asked), want) << asked;

    ProvState s;
    s.activated_at = 1000;
    // The stored interval is still 0 here, so the floor applies on use as well as on storing. With
    // no check made yet the count starts at the activation: 1000 + 300 = 1300.
    EXPECT_EQ(prov_refresh_interval(s), 300u);
    EXPECT_EQ(prov_next_check_at(s), 1300u);
    s.last_check = 5000;
    s.refresh_secs = 3600;
    EXPECT_EQ(prov_next_check_at(s), 8600u);
    // 5000 plus this interval passes the u64 range and must stop at the maximum; wrapped round, it
    // would give a time long past. The next interval, u64_max - 5000, reaches the maximum exactly,
    // without overflow.
    s.refresh_secs = u64_max - 10;
    EXPECT_EQ(prov_next_check_at(s), u64_max);
    s.refresh_secs = u64_max - 5000;
    EXPECT_EQ(prov_next_check_at(s), u64_max);
    s.refresh_secs = 0;
    // Here the floor itself causes the overflow: the interval 0 counts as 300, added to a time one
    // below the maximum.
    s.last_check = u64_max - 1;
    EXPECT_EQ(prov_next_check_at(s), u64_max);
}

// Folds success and failure into one string, so a single table can hold both the resulting JSON
// and the error messages.
std::string config(std::string_view text) {
    auto r = prov_config_from_value(parse_json_value(text).value());
    return r ? to_json_compact(*r) : r.error().message;
}

// Left without its closing brace so that a case can add keys such as the password. account_out is
// the same account as written back, with the defaults filled in and the brace closed.
constexpr std::string_view account = R"({"display_name":"Anna","username":"201","domain":"pbx.example")";
constexpr std::string_view account_out = R"("display_name":"Anna","username":"201","auth_user":null,"domain":"pbx.example",)"
                                         R"("transport":"udp","outbound_proxy":null,"regint":300,"srtp":"off","pbx":false})";

TEST(ProvConfig, ReadsThePortalsDocument) {
    // The caller supplies the commas: the part before the account ends with one, the other two
    // begin with one.
    auto doc = [](std::string_view before, std::string_view in_account, std::string_view after) {
        return std::string("{") + std::string(before) + "\"account\":" + std::string(account) + std::string(in_account) +
               "}" + std::string(after) + "}";
    };
    // The tenant is plain text put between quotes, while the password, extensions and interval are
    // raw JSON: null and R"("")" are different passwords.
    auto want = [](std::string_view tenant, std::string_view password, std::string_view extensions,
                   std::string_view refresh) {
        return std::string(R"({"tenant":{"name":")") + std::string(tenant) + R"("},"account":{"password":)" +
               std::string(password) + "," + std::string(account_out) + R"(,"extensions":)" + std::string(extensions) +
               R"(,"refresh_secs":)" + std::string(refresh) + "}";
    };
    // The document, the tenant and an extension may each be an array read by position, but the
    // account must be an object. Null counts as absent for the password and the interval, and is
    // an error for the tenant, the extensions and a department. Of the four positions in a
    // document only the first two are needed, so an array of one element fails for want of the
    // account.
    const std::pair<std::string, std::string> cases[] = {
        {doc("", "", ""), want("", "null", "[]", "null")},
        {doc(R"("refresh_secs":null,)", R"(,"password":null,"foo":[1,{"x":2}])", ""), want("", "null", "[]", "null")},
        {doc(R"("tenant":{"name":"Rossi Srl"},)", R"(,"password":"")", R"(,"refresh_secs":600)"),
         want("Rossi Srl", R"("")", "[]", "600")},
        // The reply's text gives the password twice: the later value counts.
        {doc("", R"(,"password":"uno","password":"due")", ""), want("", R"("due")", "[]", "null")},
        {doc(R"("tenant":[],"extensions":[{"name":"Bruno","number":"202"},["Carla","203","Vendite"]],)", "", ""),
         want("", "null", R"([{"name":"Bruno","number":"202","department":""},{"name":"Carla","number":"203","department":"Vendite"}])",
              "null")},
        {std::string(R"([{"name":"T"},)") + std::string(account) + "}]", want("T", "null", "[]", "null")},
        {"{}", "missing field `account`"},
        {R"({"account":["Anna","201",null,"pbx.example"]})", "invalid type: sequence, expected struct ProvAccount"},
        {R"([[],["Anna","201",null,"pbx.example"]])", "invalid type: sequence, expected struct ProvAccount"},
        {R"({"account":{"display_name":"Anna","username":"201"}})", "missing field `domain`"},
        {R"({"account":{"display_name":"Anna","username":"201","domain":"d","password":5}})",
         "invalid type: integer, expected a string"},
        {doc(R"("tenant":null,)", "", ""), "invalid type: null, expected struct Tenant"},
        {doc(R"("extensions":null,)", "", ""), "invalid type: null, expected a sequence"},
        {doc(R"("extensions":[{"name":"Bruno","number":"202","department":null}],)", "", ""),
         "invalid type: null, expected a string"},
        {doc(R"("extensions":[{"name":"Bruno","number":"202"},{"name":"Carla"}],)", "", ""), "missing field `number`"},
        {doc("", "", R"(,"refresh_secs":-300)"), "invalid value: integer out of range, expected u64"},
        {R"([{"name":"T"}])", "invalid length 1, expected struct ProvConfig with 4 elements"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(config(text), expected) << text;
}

}  // namespace
}  // namespace solvani
