// The strict reader against an outside JSON parsing suite: every y_ file is
// accepted, every n_ file refused with a positioned diagnostic, and every
// i_ file (either outcome allowed by the grammar) gives the outcome recorded
// below, so a change of behaviour shows up as a failing row.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "json/json_record.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

const std::filesystem::path suite_dir = std::filesystem::path(SOLVANI_SHARED_DIR) / "testdata/json-test-suite/test_parsing";

enum class Outcome { Accept, Refuse };

// The reader's decision on each implementation-defined case.
const std::map<std::string, Outcome> implementation_defined = {
    // Numbers beyond double range become infinite or zero; integers beyond 64 bits become doubles.
    {"i_number_double_huge_neg_exp.json", Outcome::Accept},
    {"i_number_huge_exp.json", Outcome::Accept},
    {"i_number_neg_int_huge_exp.json", Outcome::Accept},
    {"i_number_pos_double_huge_exp.json", Outcome::Accept},
    {"i_number_real_neg_overflow.json", Outcome::Accept},
    {"i_number_real_pos_overflow.json", Outcome::Accept},
    {"i_number_real_underflow.json", Outcome::Accept},
    {"i_number_too_big_neg_int.json", Outcome::Accept},
    {"i_number_too_big_pos_int.json", Outcome::Accept},
    {"i_number_very_big_negative_int.json", Outcome::Accept},
    // Escaped surrogates must pair up: a lone half is no character.
    {"i_object_key_lone_2nd_surrogate.json", Outcome::Refuse},
    {"i_string_1st_surrogate_but_2nd_missing.json", Outcome::Refuse},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", Outcome::Refuse},
    {"i_string_incomplete_surrogate_and_escape_valid.json", Outcome::Refuse},
    {"i_string_incomplete_surrogate_pair.json", Outcome::Refuse},
    {"i_string_incomplete_surrogates_escape_valid.json", Outcome::Refuse},
    {"i_string_invalid_lonely_surrogate.json", Outcome::Refuse},
    {"i_string_invalid_surrogate.json", Outcome::Refuse},
    {"i_string_inverted_surrogates_U+1D11E.json", Outcome::Refuse},
    {"i_string_lone_second_surrogate.json", Outcome::Refuse},
    // The text is UTF-8: anything else, or UTF-8 that is not well-formed, is malformed.
    {"i_string_UTF-16LE_with_BOM.json", Outcome::Refuse},
    {"i_string_UTF-8_invalid_sequence.json", Outcome::Refuse},
    {"i_string_UTF8_surrogate_U+D800.json", Outcome::Refuse},
    {"i_string_invalid_utf-8.json", Outcome::Refuse},
    {"i_string_iso_latin_1.json", Outcome::Refuse},
    {"i_string_lone_utf8_continuation_byte.json", Outcome::Refuse},
    {"i_string_not_in_unicode_range.json", Outcome::Refuse},
    {"i_string_overlong_sequence_2_bytes.json", Outcome::Refuse},
    {"i_string_overlong_sequence_6_bytes.json", Outcome::Refuse},
    {"i_string_overlong_sequence_6_bytes_null.json", Outcome::Refuse},
    {"i_string_truncated-utf-8.json", Outcome::Refuse},
    {"i_string_utf16BE_no_BOM.json", Outcome::Refuse},
    {"i_string_utf16LE_no_BOM.json", Outcome::Refuse},
    // More than 127 levels.
    {"i_structure_500_nested_arrays.json", Outcome::Refuse},
    // A byte-order mark is no white space.
    {"i_structure_UTF-8_BOM_empty_object.json", Outcome::Refuse},
};

TEST(JsonSuite, EveryCaseGivesItsOutcome) {
    ASSERT_TRUE(std::filesystem::is_directory(suite_dir)) << suite_dir;
    const std::regex positioned(".* at line [0-9]+ column [0-9]+$");
    std::map<std::string, bool> seen_i;
    for (const auto& entry : std::filesystem::directory_iterator(suite_dir)) {
        const std::string name = entry.path().filename().string();
        const std::string text = slurp(entry.path());
        const auto typed = from_json_text<JsonValue>(text);
        const auto generic = parse_json_value(text);
        EXPECT_EQ(typed.has_value(), generic.has_value()) << name << ": the two roads disagree";
        if (name.starts_with("y_")) {
            EXPECT_TRUE(typed) << name << ": " << typed.error().message;
        } else if (name.starts_with("n_")) {
            ASSERT_FALSE(typed) << name << " was accepted";
            EXPECT_TRUE(std::regex_match(typed.error().message, positioned)) << name << ": " << typed.error().message;
        } else if (name.starts_with("i_")) {
            seen_i[name] = true;
            const auto row = implementation_defined.find(name);
            ASSERT_NE(row, implementation_defined.end()) << name << " has no row in the table";
            EXPECT_EQ(typed ? Outcome::Accept : Outcome::Refuse, row->second) << name;
        }
    }
    for (const auto& [name, outcome] : implementation_defined) {
        EXPECT_TRUE(seen_i.contains(name)) << name << " is in the table but not in the suite";
    }
}

}  // namespace
}  // namespace solvani
