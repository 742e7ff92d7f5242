/*
 * Splits text into records in one forward pass, with `pos` as the only cursor and `line` counting
 * line ends for the error message. Inside quotes, delimiters and line ends are content; after the
 * closing quote, the rest up to the next delimiter or line end joins the same field. A record has
 * at least one field, and a line end after the last record opens no further one.
 */
#include "contacts/csv_reader.hpp"

#include <fmt/format.h>

namespace solvani {

std::expected<std::vector<CsvRecord>, std::string> read_csv_records(std::string_view text, char delimiter) {
    std::vector<CsvRecord> records;
    std::size_t pos = 0;
    std::size_t line = 1;
    // Moves past one line end at `pos` (CRLF counts once).
    const auto skip_line_end = [&] {
        if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
        ++pos;
        ++line;
    };
    const auto ends_field = [&](char c) { return c == delimiter || c == '\r' || c == '\n'; };

    while (pos < text.size()) {
        CsvRecord record;
        for (;;) {
            std::string field;
            if (pos < text.size() && text[pos] == '"') {
                // Kept apart because `line` moves on when the quoted field spans several lines.
                const std::size_t opened_on = line;
                ++pos;
                for (;;) {
                    if (pos >= text.size()) {
                        return std::unexpected(fmt::format("virgolette non chiuse (riga {})", opened_on));
                    }
                    const char c = text[pos];
                    if (c == '"') {
                        // Two quotes in a row are content, so "a""b" in quotes reads as a"b; a
                        // single one closes the field.
                        if (pos + 1 < text.size() && text[pos + 1] == '"') {
                            field += '"';
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    if (c == '\r' || c == '\n') {
                        // The line end is kept as written, CRLF included, but goes through
                        // skip_line_end so that `line` stays right.
                        const std::size_t from = pos;
                        skip_line_end();
                        field.append(text.substr(from, pos - from));
                        continue;
                    }
                    field += c;
                    ++pos;
                }
            }
            // Unquoted text, or what follows a closing quote, up to the field's end.
            const std::size_t from = pos;
            while (pos < text.size() && !ends_field(text[pos])) ++pos;
            field.append(text.substr(from, pos - from));
            record.push_back(std::move(field));
            // A delimiter promises another field, even at the end of the text: "a;" gives "a" and
            // an empty field.
            if (pos < text.size() && text[pos] == delimiter) {
                ++pos;
                continue;
            }
            break;
        }
        records.push_back(std::move(record));
        if (pos < text.size()) skip_line_end();
    }
    return records;
}

}  // namespace solvani
