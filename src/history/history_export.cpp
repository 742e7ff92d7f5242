/*
 * Turns call records into rows of display text and counts those rows. collect_export_rows passes
 * the records one at a time to format_history_row, which takes the date, number and outcome texts
 * from the other functions here and adds the contact's name and the line. The outcome and
 * direction end up as plain texts in the row, and count_history_rows later compares them exactly,
 * so both sides must keep using the constants of the header. The functions share no state.
 */
#include "history/history_export.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "contacts/phone_number.hpp"
#include "platform/local_time.hpp"
#include "text/split.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {
namespace {

// The first word of the text, words being separated by Unicode white space.
std::string_view first_word(std::string_view text) {
    // start stays npos while leading white space is skipped. utf8_next moves pos past the
    // character, so at keeps the byte where that character began: "  486 Busy" sets start to 2,
    // stops at byte 5 and gives "486".
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const bool white = is_unicode_white_space(utf8_next(text, pos));
        if (start == std::string_view::npos) {
            if (!white) start = at;
        } else if (white) {
            return text.substr(start, at - start);
        }
    }
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// A SIP status code: decimal 0-65535, one optional leading '+'.
std::optional<unsigned> sip_code(std::string_view word) {
    // One sign is dropped, so "+486" gives 486 while "+" and "++486" give nothing.
    if (word.starts_with('+')) word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit keeps value at 65535 or less before the next multiplication, so
        // a long run of digits ends here instead of wrapping round.
        if (value > 65535) return std::nullopt;
    }
    return value;
}

std::string date_text(const LocalTime& t) {
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

std::string local_date_time_text(std::uint64_t unix_secs) {
    // Beyond this limit the cast below would turn the count negative and show a date before 1970.
    if (unix_secs > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    const auto t = local_time(static_cast<std::int64_t>(unix_secs));
    return t ? date_text(*t) : std::string();
}

std::string local_date_text(std::uint64_t unix_secs) {
    if (unix_secs > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    const auto t = local_time(static_cast<std::int64_t>(unix_secs));
    return t ? fmt::format("{:04}-{:02}-{:02}", t->year, t->month, t->day) : std::string();
}

// The order of the tests decides: answered wins over forwarded, and forwarded over missed. The end
// reason is therefore read just for calls that are unanswered, not forwarded and not incoming.
std::string call_outcome_label(const CallRecord& record) {
    if (record.answered) return std::string(outcome_answered_text);
    if (record.forwarded_to) return std::string(outcome_forwarded_text);
    if (record.direction == "incoming") return std::string(outcome_missed_text);
    // "486 Busy Here" gives 486 and so "Occupato". A missing reason, a first word that is no
    // number, or a code not listed below ends at "Non risposta".
    const auto code = record.end_reason ? sip_code(first_word(*record.end_reason)) : std::nullopt;
    if (code) {
        switch (*code) {
            case 486:
            case 600: return "Occupato";
            case 404:
            case 484: return "Numero inesistente";
            case 408:
            case 480: return "Non raggiungibile";
            case 603: return "Rifiutata";
            case 403: return "Non consentita";
            default: break;
        }
    }
    return "Non risposta";
}

std::string display_number(std::string_view peer_uri) {
    if (peer_uri.starts_with("sip:")) {
        peer_uri.remove_prefix(4);
    } else if (peer_uri.starts_with("sips:")) {
        peer_uri.remove_prefix(5);
    }
    // Without '@' or ';' the search gives npos and substr keeps the whole text.
    peer_uri = peer_uri.substr(0, peer_uri.find_first_of("@;"));
    std::string out;
    std::size_t pos = 0;
    // Each pass copies the text before an escape, then writes '#'. For "%2321%23" the hits are at
    // 0 and 5, which gives "#21#". Other escapes, such as "%2B", stay as they are.
    for (std::size_t hit; (hit = peer_uri.find("%23", pos)) != std::string_view::npos; pos = hit + 3) {
        out.append(peer_uri.substr(pos, hit - pos));
        out += '#';
    }
    out.append(peer_uri.substr(pos));
    return out;
}

std::string format_date_dmy(std::string_view date_text) {
    std::string_view head = date_text;
    // The cut after ten bytes is made just where a new character begins, so no UTF-8 sequence is
    // split. "2023-11-14 09:05:00" leaves "2023-11-14", whose three pieces are then put in reverse
    // order.
    if (date_text.size() > 10 && (static_cast<unsigned char>(date_text[10]) & 0xC0) != 0x80) {
        head = date_text.substr(0, 10);
    }
    const std::vector<std::string_view> pieces = split_all(head, '-');
    // The whole text goes back here, not the shortened head.
    if (pieces.size() != 3) return std::string(date_text);
    return fmt::format("{}/{}/{}", pieces[2], pieces[1], pieces[0]);
}

ExportRow format_history_row(const CallRecord& record, std::span<const Contact> contacts, const LineLookup& line_of) {
    ExportRow row;
    row.date = local_date_time_text(record.started_at);
    // Any direction other than "incoming" is shown as outgoing, the same split that
    // call_outcome_label makes.
    row.direction = std::string(record.direction == "incoming" ? direction_in_text : direction_out_text);
    row.number = display_number(record.peer_uri);
    // The first contact with a matching phone wins, so the order of the contacts matters when two
    // share a number. The match uses row.number, which must be set before this loop.
    const Contact* owner = nullptr;
    for (const auto& c : contacts) {
        if (std::any_of(c.phones.begin(), c.phones.end(),
                        [&](const Phone& p) { return numbers_match(p.number, row.number); })) {
            owner = &c;
            break;
        }
    }
    // A contact that matched gives its name even over the name the call itself carried.
    row.name = owner ? owner->name : record.peer_name.value_or("");
    row.outcome = call_outcome_label(record);
    row.duration = record.duration_secs;
    row.forwarded_to = record.forwarded_to.value_or("");
    // line_of is called just for a record with an account; it must then hold a function, as
    // calling an empty std::function throws.
    row.line = record.account ? line_of(*record.account) : std::string();
    return row;
}

std::vector<ExportRow> collect_export_rows(std::span<const CallRecord> records, std::span<const Contact> contacts,
                                           const LineLookup& line_of) {
    std::vector<ExportRow> rows;
    // Rows keep the order of the records, and the workbook's summary takes its period from the
    // first and last row.
    rows.reserve(records.size());
    for (const auto& r : records) rows.push_back(format_history_row(r, contacts, line_of));
    return rows;
}

std::size_t count_history_rows(std::span<const ExportRow> rows, std::string_view direction,
                               std::optional<std::string_view> outcome) {
    // Without an outcome each row of the direction counts.
    return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const ExportRow& r) {
        return r.direction == direction && (!outcome || r.outcome == *outcome);
    }));
}

}  // namespace solvani
