/*
 * Checks the workbook written from export rows, first the cleaning of cell text alone, then a
 * failed write, then a finished file read back. The row helper supplies a valid row, and the tests
 * vary its name, duration or date. In the last test check_xlsx compares chosen cells of both
 * sheets with a JSON description.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "history/history_xlsx.hpp"
#include "test_support/check_xlsx.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

using namespace std::string_literals;

ExportRow row(std::string name, std::uint64_t duration = 0) {
    ExportRow r;
    r.date = "2023-11-14 22:13:20";
    r.direction = "Uscita";
    r.number = "0612345678";
    r.name = std::move(name);
    r.outcome = "Risposta";
    r.duration = duration;
    return r;
}

TEST(HistoryXlsx, CellTextsAreCutAndFreedOfWhatNoWorkbookHolds) {
    struct Case {
        std::string text;
        std::string cell;
    };
    // The s suffix keeps the bytes after the embedded NUL. A broken UTF-8 sequence costs one
    // replacement character and the "(" after it survives; text that looks like a formula is left
    // as it is.
    const Case cases[] = {
        {"a\0b"s, "a\uFFFDb"},
        {"\uFFFE\uFFFF\uFFFD", "\uFFFD\uFFFD\uFFFD"},
        {"\x01\x1F\t\n", "\x01\x1F\t\n"},        // controls are the writer's to escape
        {"\xC3(", "\uFFFD("},
        {"=HYPERLINK(\"x\")", "=HYPERLINK(\"x\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(xlsx_cell_text(c.text), c.cell) << testing::PrintToString(c.text);
    std::string long_text;
    for (int i = 0; i < 20000; ++i) long_text += "è\U0001F4DE";
    const std::string cut = xlsx_cell_text(long_text);
    // 16383 pairs of six bytes make 32766 characters, and one more two-byte "è" reaches 32767. The
    // phone sign counts as one character, though UTF-16 needs two units for it.
    EXPECT_EQ(cut.size(), (32767 / 2) * 6 + 2);  // characters, not bytes
}

TEST(HistoryXlsx, AFolderThatIsMissingGivesTheWritersTextAndNoFile) {
    TempDir dir;
    const auto path = dir.path() / "missing" / "storico.xlsx";
    const auto written = write_history_xlsx(path, std::vector<ExportRow>{row("Anna")}, "");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Error creating output xlsx file. Usually a permissions error.");
    // The missing folder is not created either.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(HistoryXlsx, AnOversizedNameIsCutAndBlocksNoLaterCellAndDatesEndWithYear9999) {
    TempDir dir;
    const auto path = dir.path() / "storico.xlsx";
    // Replaces what is there.
    ASSERT_TRUE(write_file_atomic(path, "old"));
    // Row 1 holds the headings, so these land in rows 2 to 4. Durations are stored as fractions of
    // a day: 3725 seconds is 3725/86400, shown as 1:02:05. The summary expects 3 calls and 60 +
    // 3725 + 0 = 3785 seconds.
    std::vector<ExportRow> rows = {row(std::string(40000, 'x'), 60), row("=1+1", 3725), row("@SUM(A1)")};
    rows[1].date = "9999-12-31 23:59:59";
    // One second-scale step past year 9999 the date is kept as plain text in the General format.
    rows[2].date = "10000-01-01 00:59:59";
    ASSERT_TRUE(write_history_xlsx(path, rows, "Ufficio <sip:201@pbx.test>").has_value());
    const nlohmann::json expected = {
        {"sheets", {"Chiamate", "Riepilogo"}},
        {"sheet",
         {{"Chiamate",
           {{"cells",
             {{"D2", {{"s_len", 32767}}},
              {"D3", {{"s", "=1+1"}}},
              {"F3", {{"serial", 3725.0 / 86400}, {"fmt", "[h]:mm:ss"}}},
              {"D4", {{"s", "@SUM(A1)"}}},
              {"A3", {{"date", "9999-12-31 23:59:59"}, {"fmt", "dd/mm/yyyy hh:mm"}}},
              {"A4", {{"s", "10000-01-01 00:59:59"}, {"fmt", "General"}}},
              {"E4", {{"s", "Risposta"}}}}}}},
          {"Riepilogo",
           {{"cells",
             {{"A2", {{"s", "Ufficio <sip:201@pbx.test>"}}},
              {"B10", {{"serial", 3.0}}},
              {"B11", {{"serial", 3785.0 / 86400}, {"fmt", "[h]:mm:ss"}}}}}}}}},
    };
    const auto check = check_xlsx(path, expected, dir.path());
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output, "");
}

}  // namespace
}  // namespace solvani
