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

struct NormalizeCase {
    int line;
    std::string input;
    std::string expected;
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
        i = close;
    }
    return out;
}

std::vector<NormalizeCase> load_normalize_cases() {
    std::ifstream in(SOLVANI_TEST_FIXTURES "/normalize_cases.tsv", std::ios::binary);
    EXPECT_TRUE(in) << "cannot open normalize_cases.tsv";
    std::vector<NormalizeCase> cases;
    std::string raw;
    for (int line = 1; std::getline(in, raw); ++line) {
        if (raw.empty() || raw.front() == '#') continue;
        const std::size_t tab = raw.find('\t');
        const auto input = tab == std::string::npos ? std::nullopt : unescape(std::string_view(raw).substr(0, tab));
        const auto expected =
            tab == std::string::npos ? std::nullopt : unescape(std::string_view(raw).substr(tab + 1));
        if (!input || !expected || raw.find('\t', tab + 1) != std::string::npos) {
            ADD_FAILURE() << "normalize_cases.tsv line " << line << " is malformed: " << raw;
            continue;
        }
        cases.push_back({line, *input, *expected});
    }
    return cases;
}

TEST(PhoneNumber, NormalizeGivesTheTableForms) {
    const auto cases = load_normalize_cases();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        EXPECT_EQ(normalize(c.input), c.expected) << "normalize_cases.tsv line " << c.line;
    }
}

TEST(PhoneNumber, DigitsOnlyKeepsAsciiDigitsEvenAroundBrokenBytes) {
    EXPECT_EQ(digits_only("a1b2-c3 ٤５"), "123");
    EXPECT_EQ(digits_only(""), "");
    // A truncated multi-byte sequence must not swallow the digit after it.
    EXPECT_EQ(digits_only("\xE2\x82" "7\xFF" "8"), "78");
    EXPECT_EQ(normalize("\xC3+39 02\xC3"), "3902");
    EXPECT_EQ(normalize("+39\xC3" "02"), "02");
}

TEST(PhoneNumber, NumbersMatchIsSymmetric) {
    struct Case {
        std::string_view a, b;
        bool match;
    };
    static constexpr Case cases[] = {
        {"02 1234 5678", "+39 0212345678", true},
        {"+39 333 123 4567", "0039 3331234567", true},
        {"sip:201@10.0.0.1", "201", true},
        {"sip:201@10.0.0.1", "tel:201", true},
        {"201", "201", true},
        {"12345678", "12345678", true},
        // Common last nine digits, whatever stands before them.
        {"+44 20 7946 0000", "020 7946 0000", true},
        {"0039 123456789", "0044 123456789", true},
        {"123456789", "0123456789", true},
        {"3331234567", "4331234567", true},
        // Three to eight digits: only identical forms.
        {"12345678", "012345678", false},
        {"12345678", "912345678", false},
        {"201", "0201", false},
        {"201", "202", false},
        {"2345678", "12345678", false},
        // Fewer than three digits never match, not even themselves.
        {"10", "10", false},
        {"+", "+", false},
        {"+39", "0039", false},
        {"", "", false},
        {"sip:alice@a.test", "sip:bob@a.test", false},
        {"+3912", "12", false},
        // Nine digits each, differing only in the first.
        {"123456789", "223456789", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numbers_match(c.a, c.b), c.match) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(numbers_match(c.b, c.a), c.match) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

TEST(PhoneNumber, LooksLikePhone) {
    struct Case {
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
