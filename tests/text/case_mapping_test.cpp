#include <gtest/gtest.h>

#include <string_view>

#include "text/ascii_case.hpp"
#include "text/case_mapping.hpp"

namespace solvani {
namespace {

TEST(CaseMapping, FullMappingsOfTheRootLocale) {
    struct Case {
        std::string_view text, lower, upper;
    };
    static constexpr Case cases[] = {
        {"Àlba ÉLISA", "àlba élisa", "ÀLBA ÉLISA"},
        {"ǅ", "ǆ", "Ǆ"},                        // titlecase digraph
#ifdef _WIN32
        // The system maps one UTF-16 unit to one.
        {"straße", "straße", "STRAßE"},
        {"İstanbul", "istanbul", "İSTANBUL"},
        {"ΟΔΟΣ", "οδοσ", "ΟΔΟΣ"},
        {"ﬁle", "ﬁle", "ﬁLE"},
#else
        {"straße", "straße", "STRASSE"},      // one letter becomes two
        {"İstanbul", "i̇stanbul", "İSTANBUL"},  // dotted capital I keeps its dot as a combining mark
        {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},               // final sigma rule
        {"ﬁle", "ﬁle", "FILE"},
#endif
        {"abc\xFF", "abc\xFF", "ABC\xFF"},     // a stray byte passes
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
        EXPECT_EQ(unicode_upper(c.text), c.upper) << c.text;
    }
    EXPECT_EQ(ascii_lower("SIP:Anna@Example.IT À"), "sip:anna@example.it À");
}

}  // namespace
}  // namespace solvani
