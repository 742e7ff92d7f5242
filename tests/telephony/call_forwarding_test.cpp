/*
 * Covers switching call forwarding on and off through set_forwarding, which checks the target,
 * writes forward.json and only changes the settings in force when both succeed. The helper `set`
 * folds success and error into one string, while get_forwarding shows which settings are in force
 * after each attempt.
 */
#include <gtest/gtest.h>

#include "telephony/call_forwarding.hpp"
#include "telephony/telephony_fixture.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

std::string set(TelephonyFixture& f, bool enabled, std::string target) {
    auto r = set_forwarding(f.ctx, ForwardSettings{.enabled = enabled, .target = std::move(target)});
    return r ? "ok" : r.error();
}

// Switching forwarding on checks the target against the default account;
// a refused setting writes nothing and changes nothing.
TEST(Forwarding, OnlyAValidTargetIsSwitchedOn) {
    TelephonyFixture f;
    AccountEntry off = make_account("0000000a", "100", "old.example");
    off.enabled = false;
    f.store_accounts({off});
    EXPECT_EQ(set(f, true, "333"), "Nessun account configurato");
    // The last argument names the disabled account, yet the errors below are about the target and
    // no longer about a missing account: one enabled account is enough for the check to go ahead.
    f.store_accounts({off, make_account("0000000b", "201", "pbx.example")}, "0000000a");
    EXPECT_EQ(set(f, true, "33a"), "Carattere non valido nel numero: «a»");
    EXPECT_EQ(set(f, true, "sip:a b@x"), "Indirizzo SIP non valido");
    EXPECT_EQ(set(f, true, " "), "Inserisci un numero");
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "forward.json"));
    EXPECT_EQ(forwarding_reply_to_json(get_forwarding(f.ctx)), R"({"enabled":false,"target":""})");

    // Blanks around the number pass the check and are stored as typed, so code that dials the
    // target has to trim it.
    EXPECT_EQ(set(f, true, " 333 "), "ok");
    EXPECT_EQ(forwarding_reply_to_json(get_forwarding(f.ctx)), R"({"enabled":true,"target":" 333 "})");
    // Off takes any target, even one that could not be dialled.
    EXPECT_EQ(set(f, false, "33a"), "ok");
    EXPECT_EQ(slurp(f.dir.path() / "forward.json"), "{\n  \"enabled\": false,\n  \"target\": \"33a\"\n}");
    EXPECT_EQ(forwarding_reply_to_json(get_forwarding(f.ctx)), R"({"enabled":false,"target":"33a"})");
}

TEST(Forwarding, AFailedWriteKeepsTheSettingsInForce) {
    TelephonyFixture f;
    f.forward.set(ForwardSettings{.enabled = true, .target = "333"});
    // A directory under the file's own name makes the write fail even for root, whom permission
    // bits would not stop.
    std::filesystem::create_directories(f.dir.path() / "forward.json" / "in-the-way");
    EXPECT_EQ(set(f, false, ""), "Is a directory (os error 21)");
    EXPECT_EQ(forwarding_reply_to_json(get_forwarding(f.ctx)), R"({"enabled":true,"target":"333"})");
}

}  // namespace
}  // namespace solvani
