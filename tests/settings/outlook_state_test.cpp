/*
 * Checks the Outlook state record in its JSON form, on disk and in the status reply. The reader is
 * strict about types and ranges, while loading gives no error and turns a file it cannot read into
 * a record with its three fields absent. Absent fields are written as null, so the keys are there
 * in the compact form, the file and the reply.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/atomic_file.hpp"
#include "settings/outlook_state.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

TEST(OutlookStateFile, ReaderTakesNullOrAbsentAsAbsent) {
    // An object may leave fields out, but an array must have three elements, with null for an
    // absent one. 18446744073709551615 is the largest 64-bit value and is kept exactly; 1.0 is
    // refused although it is whole. Error columns mark where the value begins, as 38 for the -1.
    const std::pair<const char*, const char*> cases[] = {
        {"{}", R"({"m365_account":null,"m365_synced":null,"classic_synced":null})"},
        {R"({"m365_account":"a@b.it","m365_synced":null,"classic_synced":17})",
         R"({"m365_account":"a@b.it","m365_synced":null,"classic_synced":17})"},
        {R"([null,5,18446744073709551615])", R"({"m365_account":null,"m365_synced":5,"classic_synced":18446744073709551615})"},
        {R"({"m365_account":"x","classic_synced":-1})", "invalid value: integer out of range, expected u64 at line 1 column 38"},
        {R"({"classic_synced":1.0})", "invalid type: floating point, expected u64 at line 1 column 19"},
        {R"({"m365_account":7})", "invalid type: integer, expected a string at line 1 column 17"},
        {R"({"classic_synced":1,"classic_synced":2})", "duplicate field `classic_synced` at line 1 column 38"},
        {R"([null,null])", "invalid length 2, expected struct OutlookState with 3 elements at line 1 column 11"},
    };
    for (const auto& [text, want] : cases) {
        auto r = outlook_state_from_json(text);
        EXPECT_EQ(r ? to_json_compact(*r) : r.error().message, want) << text;
    }
}

TEST(OutlookStateFile, AnUnreadableFileMeansEveryFieldAbsent) {
    TempDir dir;
    const auto path = dir.path() / "outlook.json";
    EXPECT_EQ(to_json_compact(load_outlook_state(path)), R"({"m365_account":null,"m365_synced":null,"classic_synced":null})");
    // The account is valid here, but the negative number fails the whole read, so the account is
    // lost with it.
    ASSERT_TRUE(write_file_atomic(path, R"({"m365_account":"a@b.it","classic_synced":-5})"));
    EXPECT_FALSE(load_outlook_state(path).m365_account);

    // Disconnecting without a file writes the three nulls.
    OutlookState state = load_outlook_state(dir.path() / "missing.json");
    state.m365_account.reset();
    state.m365_synced.reset();
    ASSERT_TRUE(save_outlook_state(path, state));
    EXPECT_EQ(read_file(path).value(), "{\n  \"m365_account\": null,\n  \"m365_synced\": null,\n  \"classic_synced\": null\n}");
    // The save replaces the record of nulls, and the number has to come back from the file
    // unchanged.
    state.classic_synced = 1766300000;
    ASSERT_TRUE(save_outlook_state(path, state));
    EXPECT_EQ(load_outlook_state(path).classic_synced, 1766300000u);

    // The data folder is not created by this write.
    EXPECT_FALSE(save_outlook_state(dir.path() / "nope" / "outlook.json", state));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nope"));
}

TEST(OutlookStateFile, StatusReplyBytes) {
    // An empty status is not false throughout: `classic_available` starts as true and
    // `m365_available` as false.
    EXPECT_EQ(outlook_status_to_json({}),
              R"({"m365_account":null,"m365_synced":null,"classic_synced":null,"m365_available":false,)"
              R"("classic_available":true,"m365_count":0,"classic_count":0})");
    OutlookStatus s;
    s.classic_synced = 1766300000;
    s.m365_count = 2;
    s.classic_count = 41;
    EXPECT_EQ(outlook_status_to_json(s),
              R"({"m365_account":null,"m365_synced":null,"classic_synced":1766300000,"m365_available":false,)"
              R"("classic_available":true,"m365_count":2,"classic_count":41})");
}

}  // namespace
}  // namespace solvani
