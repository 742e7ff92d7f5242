/*
 * Builds the call workbook in memory with libxlsxwriter and writes it to disk when it is closed.
 * write_history_xlsx creates the workbook, its formats and its two sheets, then write_calls fills
 * the first and write_summary the second from the same rows. Each step hands back a Status, and
 * the first error ends the work, with the workbook freed by its owner on the way out. Cell texts
 * go through put_text, which cleans them with xlsx_cell_text. Ownership is released at the close,
 * since workbook_close frees the workbook itself and a second free must not follow.
 */
#include "history/history_xlsx.hpp"

#include <xlsxwriter.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/path_utf8.hpp"
#include "text/utf8.hpp"

namespace solvani {
namespace {

// Sheets and formats belong to the workbook and are freed with it, so the raw pointers to them
// must not be used after this runs.
struct WorkbookFree {
    void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
// Freed without writing anything unless it is closed.
using Workbook = std::unique_ptr<lxw_workbook, WorkbookFree>;

using Status = std::expected<void, std::string>;

// Turns the library's error code into a Status, with the library's own description as the error
// text.
Status check(lxw_error error) {
    if (error == LXW_NO_ERROR) return {};
    return std::unexpected(std::string(lxw_strerror(error)));
}

// Every text goes in as a string: a caller's name such as =HYPERLINK(...)
// must never become a formula.
Status put_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, std::string_view text,
                lxw_format* format = nullptr) {
    // U+0000 has been replaced in this copy, so c_str() does not end early at a zero byte inside
    // the text. The cut to the cell's limit keeps the library from refusing a long text.
    const std::string cell = xlsx_cell_text(text);
    return check(worksheet_write_string(sheet, row, col, cell.c_str(), format));
}

// Durations and counts go in as numbers, so the reader of the workbook can sort and add them.
Status put_number(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, double value, lxw_format* format = nullptr) {
    return check(worksheet_write_number(sheet, row, col, value, format));
}

// "%Y-%m-%d %H:%M:%S" with a four-digit year (the serial dates of a
// workbook end with 9999) and fields within their ranges.
std::optional<lxw_datetime> read_date_time(std::string_view text) {
    // The length is tested first, which makes the fixed positions below valid to read. A year of
    // five digits makes the text 20 long and is refused here.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    // Reads exactly len digits from at; a sign or a blank gives nothing. For "2023-11-14
    // 09:05:00", field(5, 2) is 11 and field(11, 2) is 9.
    const auto field = [&](std::size_t at, std::size_t len) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = field(0, 4);
    const auto month = field(5, 2);
    const auto day = field(8, 2);
    const auto hour = field(11, 2);
    const auto minute = field(14, 2);
    const auto second = field(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*year < 1900 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60) {
        return std::nullopt;
    }
    return lxw_datetime{*year, *month, *day, *hour, *minute, static_cast<double>(*second)};
}

// A workbook counts time in days: 5400 seconds become 0.0625, which the duration format shows as
// 1:30:00.
double day_fraction(std::uint64_t secs) { return static_cast<double>(secs) / 86400.0; }

// Borrowed pointers, owned by the workbook.
struct Formats {
    lxw_format* header = nullptr;
    lxw_format* date = nullptr;
    lxw_format* duration = nullptr;
    lxw_format* title = nullptr;
};

std::expected<Formats, std::string> add_formats(lxw_workbook* workbook) {
    Formats f{workbook_add_format(workbook), workbook_add_format(workbook), workbook_add_format(workbook),
              workbook_add_format(workbook)};
    // The setters below write through these pointers, so all four are tested first.
    if (!f.header || !f.date || !f.duration || !f.title) {
        return std::unexpected(std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
    }
    format_set_bold(f.header);
    format_set_font_color(f.header, LXW_COLOR_WHITE);
    format_set_bg_color(f.header, 0x0F766E);
    format_set_align(f.header, LXW_ALIGN_CENTER);
    // Seconds are not displayed, though the cell's value keeps them.
    format_set_num_format(f.date, "dd/mm/yyyy hh:mm");
    // The brackets let the hours run past a day: 90000 seconds show as 25:00:00, where a plain h
    // would show 1:00:00.
    format_set_num_format(f.duration, "[h]:mm:ss");
    format_set_bold(f.title);
    return f;
}

// The position in widths is the column number, starting at 0.
Status set_widths(lxw_worksheet* sheet, std::span<const double> widths) {
    for (std::size_t col = 0; col < widths.size(); ++col) {
        const auto c = static_cast<lxw_col_t>(col);
        if (auto s = check(worksheet_set_column(sheet, c, c, widths[col], nullptr)); !s) return s;
    }
    return {};
}

// Headers, widths and the cell writes below share one column order, 0 to 7. A new column needs a
// change in all three and in the last column of the filter.
Status write_calls(lxw_worksheet* sheet, const Formats& f, std::span<const ExportRow> rows) {
    static constexpr std::string_view headers[] = {"Data e ora", "Direzione", "Numero",      "Nome",
                                                   "Esito",      "Durata",    "Inoltrata a", "Linea"};
    static constexpr double widths[] = {17, 10, 18, 28, 18, 10, 18, 20};
    if (auto s = set_widths(sheet, widths); !s) return s;
    for (std::size_t col = 0; col < std::size(headers); ++col) {
        if (auto s = put_text(sheet, 0, static_cast<lxw_col_t>(col), headers[col], f.header); !s) return s;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ExportRow& r = rows[i];
        // Row 0 holds the headers, so record i goes to row i + 1. A record past the sheet's
        // 1,048,576 rows gets an error from the library, which ends the export.
        const auto row = static_cast<lxw_row_t>(i + 1);
        Status s;
        // A date that can be read becomes a true date cell, which sorts and filters by time. Any
        // other text, the empty one included, is passed on as text.
        if (auto when = read_date_time(r.date)) {
            s = check(worksheet_write_datetime(sheet, row, 0, &*when, f.date));
        } else {
            s = put_text(sheet, row, 0, r.date);
        }
        // Each write runs just if the ones before it succeeded, so s keeps the first error of the
        // row.
        if (s) s = put_text(sheet, row, 1, r.direction);
        if (s) s = put_text(sheet, row, 2, r.number);
        if (s) s = put_text(sheet, row, 3, r.name);
        if (s) s = put_text(sheet, row, 4, r.outcome);
        if (s) s = put_number(sheet, row, 5, day_fraction(r.duration), f.duration);
        if (s) s = put_text(sheet, row, 6, r.forwarded_to);
        if (s) s = put_text(sheet, row, 7, r.line);
        if (!s) return s;
    }
    // Keeps the header row in view while the calls scroll.
    worksheet_freeze_panes(sheet, 1, 0);
    // With the headers in row 0, the last record is in row rows.size(): three calls make the range
    // rows 0 to 3, and no calls leave the headers alone.
    return check(worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows.size()), 7));
}

Status write_summary(lxw_worksheet* sheet, const Formats& f, std::span<const ExportRow> rows,
                     std::string_view lines) {
    static constexpr double widths[] = {32, 14};
    if (auto s = set_widths(sheet, widths); !s) return s;
    // The period starts at the last row and ends at the first, so the rows must come newest first.
    // Without rows both ends are empty.
    const std::string from = rows.empty() ? std::string() : format_date_dmy(rows.back().date);
    const std::string to = rows.empty() ? std::string() : format_date_dmy(rows.front().date);
    std::uint64_t total = 0;
    // The sum stops at UINT64_MAX instead of wrapping. Comparing with the room that is left avoids
    // an addition that could itself overflow.
    for (const auto& r : rows) total = r.duration > UINT64_MAX - total ? UINT64_MAX : total + r.duration;

    const auto in = direction_in_text;
    const auto out = direction_out_text;
    // For rows made by format_history_row, the three incoming outcomes add up to the incoming
    // total. Outgoing calls list just the answered ones, so the rest appears in their total alone.
    const std::pair<std::string_view, std::size_t> counts[] = {
        {"Chiamate in entrata", count_history_rows(rows, in, std::nullopt)},
        {"  di cui risposte", count_history_rows(rows, in, outcome_answered_text)},
        {"  di cui perse", count_history_rows(rows, in, outcome_missed_text)},
        {"  di cui inoltrate", count_history_rows(rows, in, outcome_forwarded_text)},
        {"Chiamate in uscita", count_history_rows(rows, out, std::nullopt)},
        {"  di cui risposte", count_history_rows(rows, out, outcome_answered_text)},
    };
    Status s = put_text(sheet, 0, 0, "Traffico telefonico Solvani", f.title);
    if (s) s = put_text(sheet, 1, 0, lines);
    if (s) s = put_text(sheet, 2, 0, fmt::format("Periodo: {} - {}", from, to));
    // Row 3 stays blank. The six counts fill rows 4 to 9 and the total time goes to row 10.
    lxw_row_t row = 4;
    for (const auto& [label, count] : counts) {
        if (s) s = put_text(sheet, row, 0, label);
        if (s) s = put_number(sheet, row, 1, static_cast<double>(count));
        ++row;
    }
    if (s) s = put_text(sheet, row, 0, "Tempo totale di conversazione");
    if (s) s = put_number(sheet, row, 1, day_fraction(total), f.duration);
    return s;
}

}  // namespace

std::string xlsx_cell_text(std::string_view text) {
    // The cut comes before the replacement, which puts one character for one, so the result cannot
    // grow past the limit again.
    const std::string cut = take_chars(text, xlsx_cell_chars);
    std::string out;
    // A first guess at the size: a single bad byte becomes the three bytes of U+FFFD, so the
    // string may still grow.
    out.reserve(cut.size());
    std::size_t pos = 0;
    while (pos < cut.size()) {
        const std::size_t at = pos;
        const char32_t c = utf8_next(cut, pos);
        // U+FFFD also stands for a byte that is not UTF-8.
        if (c == 0 || c == 0xFFFE || c == 0xFFFF || c == 0xFFFD) {
            utf8_append(out, 0xFFFD);
        } else {
            // Copies the bytes of the character just read, from at up to the new pos.
            out.append(cut, at, pos - at);
        }
    }
    return out;
}

std::expected<void, std::string> write_history_xlsx(const std::filesystem::path& path,
                                                    std::span<const ExportRow> rows, std::string_view lines) {
    const std::string file = path_utf8(path);
    // Nothing is opened on disk yet; the library keeps the name for the close.
    Workbook workbook(workbook_new(file.c_str()));
    if (!workbook) return std::unexpected(std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
    auto formats = add_formats(workbook.get());
    if (!formats) return std::unexpected(formats.error());
    lxw_worksheet* calls = workbook_add_worksheet(workbook.get(), "Chiamate");
    lxw_worksheet* summary = workbook_add_worksheet(workbook.get(), "Riepilogo");
    if (!calls || !summary) return std::unexpected(std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
    if (auto s = write_calls(calls, *formats, rows); !s) return s;
    if (auto s = write_summary(summary, *formats, rows, lines); !s) return s;
    // Closing writes the file and frees the workbook, whatever its outcome.
    return check(workbook_close(workbook.release()));
}

}  // namespace solvani
