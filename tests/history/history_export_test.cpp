/*
 * Pins the Italian wording and the values a call history export shows, from single helpers up to
 * whole rows. The first tests take outcome label, display number, short date and local time one by
 * one; the last runs three records through collect_export_rows and counts the result by direction
 * and outcome. Expected times depend on the process time zone, so a ScopedTimeZone is in place
 * before any local time is computed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "history/history_export.hpp"
#include "test_support/time_zone.hpp"
#include "test_support/wine.hpp"

namespace solvani {
namespace {

// Leaves answered and forwarded_to at their defaults, so the label of the record depends on
// end_reason alone.
CallRecord outgoing(std::optional<std::string> end_reason) {
    CallRecord r;
    r.direction = "outgoing";
    r.peer_uri = "sip:0612345678@pbx.test";
    r.end_reason = std::move(end_reason);
    return r;
}

TEST(HistoryExport, OutcomeFromAnsweredForwardedDirectionAndSipCode) {
    struct Case {
        std::optional<std::string> end_reason;
        const char* outcome;
    };
    // The code is the first word of the reason, after leading white space (a no-break space
    // counts), with at most one plus and any leading zeros. The whole word must be a number:
    // "486," gives no code although it begins with 486, and "Busy 486" fails on its first word.
    const Case cases[] = {
        {"486 Busy Here", "Occupato"},
        {"600", "Occupato"},
        {" \u00a0404\tNot Found", "Numero inesistente"},
        {"484", "Numero inesistente"},
        {"+480 Temporarily Unavailable", "Non raggiungibile"},
        {"408", "Non raggiungibile"},
        {"603 Decline", "Rifiutata"},
        {"00403", "Non consentita"},
        {"Busy 486", "Non risposta"},
        {"65536", "Non risposta"},
        {"70022", "Non risposta"},   // 486 modulo 65536: never wraps
        {"++486", "Non risposta"},
        {"-486", "Non risposta"},
        {"486,", "Non risposta"},
        {"+", "Non risposta"},
        {"", "Non risposta"},
        {std::nullopt, "Non risposta"},
    };
    for (const auto& c : cases) EXPECT_EQ(call_outcome_label(outgoing(c.end_reason)), c.outcome) << c.end_reason.value_or("(none)");

    // The same 486 stays in place while stronger facts are added: answered beats forwarded,
    // forwarded beats the code, and an unanswered incoming call is "Persa" whatever the code says.
    CallRecord r = outgoing("486");
    r.forwarded_to = "201";
    EXPECT_EQ(call_outcome_label(r), "Inoltrata");
    r.answered = true;
    EXPECT_EQ(call_outcome_label(r), "Risposta");
    CallRecord missed = outgoing("486");
    missed.direction = "incoming";
    EXPECT_EQ(call_outcome_label(missed), "Persa");
}

TEST(HistoryExport, DisplayNumberAndDayFirstDate) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The number ends at the first ";" or "@", whichever comes first, and percent escapes are
    // decoded: "%2312%23" reads as "%23", "12", "%23" and gives "#12#". An unrecognised scheme
    // stays in the text.
    static constexpr Case numbers[] = {
        {"sip:0612345678@pbx.test;transport=udp", "0612345678"},
        {"sips:201;user=phone@x", "201"},
        {"sip:%2312%23@pbx", "#12#"},
        {"SIP:201@pbx", "SIP:201"},           // the scheme test is case-sensitive
        {"tel:+39061234", "tel:+39061234"},
        {"sip:", ""},
    };
    for (const auto& c : numbers) EXPECT_EQ(display_number(c.in), c.out) << c.in;
    // The first ten bytes are reordered only if they split at the dashes into exactly three parts;
    // "a-b-c-d" has four and comes back unchanged.
    static constexpr Case dates[] = {
        {"2023-11-14 22:13:20", "14/11/2023"},
        {"2023-11-14", "14/11/2023"},
        {"2023-11", "2023-11"},
        {"", ""},
        {"2023-11-1è-x", "2023-11-1è-x"},     // byte 10 falls inside a character: the whole text
        {"2023-11-14è", "14/11/2023"},
        {"a-b-c-d", "a-b-c-d"},
    };
    for (const auto& c : dates) EXPECT_EQ(format_date_dmy(c.in), c.out) << c.in;
}

TEST(HistoryExport, LocalDateInTheZoneOfTheMoment) {
    {
        ScopedTimeZone utc("UTC");
        EXPECT_EQ(local_date_time_text(1700000000), "2023-11-14 22:13:20");
        EXPECT_EQ(local_date_time_text(0), "1970-01-01 00:00:00");
    }
#ifdef _WIN32
    // The Windows C runtime knows no zone names, only offsets, and its
    // conversion ends with the year 3000.
    ScopedTimeZone rome("CET-1CEST");
    EXPECT_EQ(local_date_time_text(253402300799), "");
#else
    ScopedTimeZone rome("Europe/Rome");
    // This is the last second of 9999 in UTC; Rome is an hour ahead, so the year takes five
    // digits.
    EXPECT_EQ(local_date_time_text(253402300799), "10000-01-01 00:59:59");
#endif
    EXPECT_EQ(local_date_time_text(1700000000), "2023-11-14 23:13:20");
    // Beyond time_t, and beyond the calendar of the system.
    EXPECT_EQ(local_date_time_text(UINT64_MAX), "");
    // 2^62 seconds fits a signed 64-bit time, but its year is far too large for the int that holds
    // it in struct tm.
    EXPECT_EQ(local_date_time_text(std::uint64_t{1} << 62), "");
    SOLVANI_SKIP_UNDER_WINE(
        "once its C runtime has read the system zone, a later TZ value gets no summer time (Windows applies US rules)");
    // 04:26:40 UTC plus two hours, where the November moment above gets one.
    EXPECT_EQ(local_date_time_text(1690000000), "2023-07-22 06:26:40");  // summer time
}

TEST(HistoryExport, RowsTakeTheContactByDisplayedNumberThenTheAnnouncedName) {
    ScopedTimeZone utc("UTC");
    Contact first;
    first.name = "Anna Rossi";
    first.phones = {Phone{"Casa", "0699999999"}, Phone{"Ufficio", "+39 06 1234 5678"}};
    // Both contacts hold the same phones, so the expected "Anna Rossi" shows that the first match
    // in the list wins.
    Contact second = first;
    second.name = "Anna (doppia)";
    const std::vector<Contact> contacts = {first, second};

    CallRecord known = outgoing("486 Busy Here");
    known.started_at = 1700000000;
    known.peer_name = "Centralino";
    known.duration_secs = 3725;
    known.account = "SIP:Anna@Pbx.Test";
    CallRecord stranger;
    stranger.direction = "incoming";
    stranger.peer_uri = "sips:%23300@pbx.test";
    stranger.peer_name = "Sconosciuto";
    stranger.forwarded_to = "201";
    stranger.started_at = UINT64_MAX;
    // Still incoming and still without a usable time; with no forwarding left, its outcome turns
    // from "Inoltrata" to "Persa".
    CallRecord nameless = stranger;
    nameless.peer_name.reset();
    nameless.forwarded_to.reset();

    const std::vector<CallRecord> records = {known, stranger, nameless};
    // The prefix reveals whether the lookup was used: records without an account must give an
    // empty line, not "line of ".
    const LineLookup line_of = [](std::string_view account) { return "line of " + std::string(account); };
    const auto rows = collect_export_rows(records, contacts, line_of);
    ASSERT_EQ(rows.size(), 3U);
    const auto text = [](const ExportRow& r) {
        return r.date + "|" + r.direction + "|" + r.number + "|" + r.name + "|" + r.outcome + "|" +
               std::to_string(r.duration) + "|" + r.forwarded_to + "|" + r.line;
    };
    EXPECT_EQ(text(rows[0]), "2023-11-14 22:13:20|Uscita|0612345678|Anna Rossi|Occupato|3725||line of SIP:Anna@Pbx.Test");
    EXPECT_EQ(text(rows[1]), "|Entrata|#300|Sconosciuto|Inoltrata|0|201|");
    EXPECT_EQ(text(rows[2]), "|Entrata|#300||Persa|0||");

    // An empty outcome filter matches any outcome, so both incoming rows count here and one of
    // them below.
    EXPECT_EQ(count_history_rows(rows, "Entrata", std::nullopt), 2U);
    EXPECT_EQ(count_history_rows(rows, "Entrata", "Persa"), 1U);
    EXPECT_EQ(count_history_rows(rows, "Uscita", "Risposta"), 0U);
}

}  // namespace
}  // namespace solvani
