#pragma once

// A lenient reader of delimited text: fields may be quoted with double
// quotes (two of them inside stand for one), records end at CR, LF or CRLF.
// A quote inside an unquoted field, or text after a closing quote, is kept
// as it stands. Fields are not trimmed.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace solvani {

using CsvRecord = std::vector<std::string>;

// The one failure is a quoted field still open at the end of the text; the
// message names the line where it began and never quotes the file.
[[nodiscard]] std::expected<std::vector<CsvRecord>, std::string> read_csv_records(std::string_view text,
                                                                                  char delimiter);

}  // namespace solvani
