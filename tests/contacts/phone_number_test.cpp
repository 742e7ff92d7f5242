/*
 * Checks the phone number functions, partly against tab-separated tables and partly against cases
 * written here. load_cases reads a table, passes its fields through unescape and reports a
 * malformed row as a failure without giving up the others. The tests that use it first assert that
 * rows were loaded, since a loop over an empty table would pass without checking a thing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/phone_number.hpp"
#include "text/utf8.hpp"

namespace solvani {
namespace {

struct TableCase {
    int line;
    std::vector<std::string> fields;
};

// Undoes the table's escapes: \\ and \u{HEX}.
std::optional<std::string> unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out.push_back(field[i]);
            continue;
        }
        if (field.substr(i, 2) == "\\\\") {
            out.push_back('\\');
            ++i;
            continue;
        }
        // A lone backslash at the end of the field also ends up here: substr then gives one
        // character, which equals neither escape.
        if (field.substr(i, 3) != "\\u{") return std::nullopt;
        const std::size_t close = field.find('}', i + 3);
        const std::size_t len = close == std::string_view::npos ? 0 : close - (i + 3);
        if (len == 0 || len > 6) return std::nullopt;
        char32_t cp = 0;
        for (char h : field.substr(i + 3, len)) {
            int v = h >= '0' && h <= '9' ? h - '0'
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                           : -1;
            if (v < 0) return std::nullopt;
            cp = cp * 16 + static_cast<char32_t>(v);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        utf8_append(out, cp);
        // Leaves i on the closing brace; the loop's own increment steps past it.
        i = close;
    }
    return out;
}

// A case table of tests/fixtures, shared with the page's tests: tab-separated
// escaped fields, `columns` a line; # starts a comment line.
std::vector<TableCase> load_cases(const std::string& name, std::size_t columns) {
    std::ifstream in(std::string(SOLVANI_TEST_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << name;
    std::vector<TableCase> cases;
    std::string raw;
    for (int line = 1; std::getline(in, raw); ++line) {
        if (raw.empty() || raw.front() == '#') continue;
        TableCase c{line, {}};
        bool readable = true;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = raw.find('\t', start);
            const auto field = unescape(std::string_view(raw).substr(start, tab == std::string::npos ? raw.npos : tab - start));
            // A bad field only marks the row, so the loop still walks to the end of it and the
            // failure is reported once.
            if (!field) readable = false;
            else c.fields.push_back(*field);
            // The last field runs to the end of the line, so a row ending in a tab has an empty
            // last field, which counts towards columns.
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (!readable || c.fields.size() != columns) {
            ADD_FAILURE() << name << " line " << line << " is malformed: " << raw;
            continue;
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

TEST(PhoneNumber, NormalizeGivesTheTableForms) {
    const auto cases = load_cases("normalize_cases.tsv", 2);
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        EXPECT_EQ(normalize(c.fields[0]), c.fields[1]) << "normalize_cases.tsv line " << c.line;
    }
}

TEST(PhoneNumber, DigitsOnlyKeepsAsciiDigitsEvenAroundBrokenBytes) {
    EXPECT_EQ(digits_only("a1b2-c3 ٤５"), "123");
    EXPECT_EQ(digits_only(""), "");
    // A truncated multi-byte sequence must not swallow the digit after it.
    EXPECT_EQ(digits_only("\xE2\x82" "7\xFF" "8"), "78");
    EXPECT_EQ(normalize("\xC3+39 02\xC3"), "3902");
    // A leading + makes 39 a prefix to drop, even with a broken byte right after it. In the line
    // above the broken byte comes first, so the + does not lead and 39 stays.
    EXPECT_EQ(normalize("+39\xC3" "02"), "02");
}

TEST(PhoneNumber, NumbersMatchIsSymmetric) {
    const auto cases = load_cases("number_match_cases.tsv", 3);
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        // Without this check a misspelt verdict in the table would silently count as "differ".
        ASSERT_TRUE(c.fields[2] == "match" || c.fields[2] == "differ") << "number_match_cases.tsv line " << c.line;
        const bool match = c.fields[2] == "match";
        EXPECT_EQ(numbers_match(c.fields[0], c.fields[1]), match) << "number_match_cases.tsv line " << c.line;
        EXPECT_EQ(numbers_match(c.fields[1], c.fields[0]), match) << "number_match_cases.tsv line " << c.line;
    }
}

// The text needs at least five ASCII digits, and besides them only spaces and the signs + - . / (
// ) appear in accepted rows. "+39 (0) 1" has four digits and fails; a tab, a no-break space or a
// full-width digit fails the text however many digits it has.
TEST(PhoneNumber, LooksLikePhone) {
    struct Case {
        // A view with its own length lets the last row include the zero byte after 12345.
        std::string_view text;
        bool phone;
    };
    static constexpr Case cases[] = {
        {"+39 (02) 1234-567", true},
        {"02/1234.567", true},
        {"12345", true},
        {"12345 ", true},
        {" ((+1-2.3/4 5)) ", true},
        {"1234", false},
        {"+39 (0) 1", false},
        {"", false},
        {"      ", false},
        {"ext 12345", false},
        {"tel:0212345", false},
        {"12345\t", false},
        {"12345\n", false},
        {"12,345", false},
        {"12345\u00A0", false},
        {"１２３４５", false},
        {"12345٦", false},
        {std::string_view("12345\0", 6), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looks_like_phone(c.text), c.phone) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace solvani
