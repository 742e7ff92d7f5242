/*
 * Checks the export of the call history to an Excel workbook, from the JSON files in the data
 * folder to the finished cells. The tests write history, contacts and accounts before the host
 * starts, queue an answer for the save dialog, and then send the export command, which takes that
 * answer as its target. The first test compares the whole workbook in two time zones; the second
 * covers a cancelled dialog, a foreign extension and a folder that does not exist. The expected
 * cells are worked out by hand from the four records, so a change to a record needs the same
 * change there.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "headless_process.hpp"
#include "platform/atomic_file.hpp"
#include "test_support/check_xlsx.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/time_zone.hpp"

namespace solvani {
namespace {

using nlohmann::json;

// Four calls, newest first: an answered outgoing call of 1:02:05 from a caller
// whose announced name would be a formula, an answered incoming call of 27 h
// from a stored contact on an account no longer stored, a forwarded incoming
// call with an oversized name and no account, and a busy outgoing call.
json history_records() {
    // Passing nullptr for one of the json parameters stores a JSON null, which stands for a
    // missing name, reason, forward target or account.
    const auto call = [](const char* id, const char* direction, const char* peer, json name, std::uint64_t at,
                         bool answered, std::uint64_t secs, json reason, json forwarded, json account) {
        return json{{"id", id},           {"direction", direction}, {"peer_uri", peer},      {"peer_name", name},
                    {"started_at", at},   {"answered", answered},   {"duration_secs", secs}, {"end_reason", reason},
                    {"forwarded_to", forwarded}, {"account", account}};
    };
    return json::array({
        call("c1", "outgoing", "sip:%2333@pbx.test;user=phone", "=HYPERLINK(\"x\")\u0001\uFFFE", 1700000000, true,
             3725, nullptr, nullptr, "SIP:Anna@PBX.test"),
        call("c2", "incoming", "sip:0612345678@pbx.test", "Centralino", 1699990000, true, 97200, nullptr, nullptr,
             "sip:old@gone.test"),
        call("c3", "incoming", "sips:+390611111111@pbx.test", std::string(40000, 'x'), 1699900000, false, 0, nullptr,
             "201", nullptr),
        call("c4", "outgoing", "sip:0622222222@pbx.test", nullptr, 1699831800, false, 0, "486 Busy Here", nullptr,
             "sip:anna@pbx.test"),
    });
}

// A failed ASSERT leaves this function only, not the test that called it; the failure is still
// recorded. The macro also requires the function to return void.
void put(const std::filesystem::path& path, const std::string& bytes) {
    ASSERT_TRUE(write_file_atomic(path, bytes).has_value());
}

// The second account has no label and is disabled: the summary is expected to name it by its
// display name, Casa, and to list it all the same. The contact's number is written with prefix and
// blanks, yet must match the 0612345678 of the second call.
void fill_data(const std::filesystem::path& data) {
    put(data / "history.json", history_records().dump());
    put(data / "contacts.json",
        R"([{"id":"1","name":"Anna Rossi","phones":[{"label":"Ufficio","number":"+39 06 1234 5678"}]}])");
    put(data / "accounts.json",
        R"({"list":[{"id":"a1","label":"Ufficio","display_name":"","username":"anna","domain":"pbx.test"},)"
        R"({"id":"a2","label":"","display_name":"Casa","username":"bob","domain":"casa.test","enabled":false}]})");
}

// What the workbook must hold; the dates are those of the zone.
json expected_workbook(const char* newest, const char* oldest, const char* newest_shown, const char* period) {
    json cells = {
        {"A1", {{"s", "Data e ora"}}}, {"B1", {{"s", "Direzione"}}}, {"C1", {{"s", "Numero"}}},
        {"D1", {{"s", "Nome"}}}, {"E1", {{"s", "Esito"}}}, {"F1", {{"s", "Durata"}}},
        {"G1", {{"s", "Inoltrata a"}}}, {"H1", {{"s", "Linea"}}},
        {"A2", {{"date", newest}, {"fmt", "dd/mm/yyyy hh:mm"}}},
        {"B2", {{"s", "Uscita"}}}, {"C2", {{"s", "#33"}}},
        {"D2", {{"s", "=HYPERLINK(\"x\")\u0001\uFFFD"}}},
        {"E2", {{"s", "Risposta"}}},
        {"F2", {{"serial", 3725.0 / 86400}, {"fmt", "[h]:mm:ss"}}},
        {"G2", {{"empty", true}}}, {"H2", {{"s", "Ufficio"}}},
        {"B3", {{"s", "Entrata"}}}, {"C3", {{"s", "0612345678"}}}, {"D3", {{"s", "Anna Rossi"}}},
        {"F3", {{"serial", 1.125}}}, {"H3", {{"s", "sip:old@gone.test"}}},
        {"C4", {{"s", "+390611111111"}}}, {"D4", {{"s_len", 32767}}}, {"E4", {{"s", "Inoltrata"}}},
        {"G4", {{"s", "201"}}}, {"H4", {{"empty", true}}},
        {"A5", {{"date", oldest}}}, {"D5", {{"empty", true}}}, {"E5", {{"s", "Occupato"}}},
        {"F5", {{"serial", 0.0}}}, {"H5", {{"s", "Ufficio"}}},
    };
    // The forwarded call counts among the incoming ones but not as missed, so 2 = 1 answered + 0
    // missed + 1 forwarded. Talking time is 3725 + 97200 = 100925 s, shown as 28:02:05; the format
    // [h] lets the hours run past 24.
    json summary = {
        {"A1", {{"s", "Traffico telefonico Solvani"}, {"bold", true}}},
        {"A2", {{"s", "Ufficio <sip:anna@pbx.test>, Casa <sip:bob@casa.test>"}, {"bold", false}}},
        {"A3", {{"s", std::string("Periodo: ") + period}}},
        {"A4", {{"empty", true}}},
        {"A5", {{"s", "Chiamate in entrata"}}}, {"B5", {{"serial", 2}}},
        {"A6", {{"s", "  di cui risposte"}}}, {"B6", {{"serial", 1}}},
        {"A7", {{"s", "  di cui perse"}}}, {"B7", {{"serial", 0}}},
        {"A8", {{"s", "  di cui inoltrate"}}}, {"B8", {{"serial", 1}}},
        {"A9", {{"s", "Chiamate in uscita"}}}, {"B9", {{"serial", 2}}},
        {"A10", {{"s", "  di cui risposte"}}}, {"B10", {{"serial", 1}}},
        {"A11", {{"s", "Tempo totale di conversazione"}}},
        {"B11", {{"serial", 100925.0 / 86400}, {"fmt", "[h]:mm:ss"}}},
    };
    // The filter covers A1:H5, the header and four records. The frozen pane begins at A2, which
    // keeps the header in view.
    return {
        {"sheets", {"Chiamate", "Riepilogo"}},
        {"sheet",
         {{"Chiamate",
           {{"widths", {{"A", 17}, {"B", 10}, {"C", 18}, {"D", 28}, {"E", 18}, {"F", 10}, {"G", 18}, {"H", 20}}},
            {"freeze", "A2"},
            {"autofilter", "A1:H5"},
            {"header_row", 1},
            {"cells", cells}}},
          {"Riepilogo", {{"widths", {{"A", 32}, {"B", 14}}}, {"cells", summary}}}}},
        {"shown",
         {{"Chiamate",
           {{"A2", newest_shown}, {"F2", "1:02:05"}, {"F3", "27:00:00"}, {"D2", "=HYPERLINK(\"x\")\u0001\uFFFD"}}},
          {"Riepilogo", {{"A3", std::string("Periodo: ") + period}, {"B11", "28:02:05"}}}}},
    };
}

TEST(HeadlessHistory, ExportWritesTheWorkbookInTheLocalZone) {
    struct Zone {
        const char* tz;
        const char* newest;
        const char* oldest;
        const char* newest_shown;
        const char* period;
        const char* today;  // at the host's clock, 2026-12-31 23:30:00 UTC
    };
    // Rome is an hour ahead of UTC on these dates. That moves the oldest call from 23:30 to 00:30
    // of the next day, and with it the start of the period, and it moves the host's clock into the
    // new year, which shows in the proposed file name.
    static constexpr Zone zones[] = {
        {"UTC", "2023-11-14 22:13:20", "2023-11-12 23:30:00", "14/11/2023 22:13", "12/11/2023 - 14/11/2023", "2026-12-31"},
        {"Europe/Rome", "2023-11-14 23:13:20", "2023-11-13 00:30:00", "14/11/2023 23:13", "13/11/2023 - 14/11/2023", "2027-01-01"},
    };
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.tz);
        ScopedTimeZone tz(zone.tz);  // the host inherits it
        TempDir dir;
        fill_data(dir.path());
        HeadlessProcess host({"--data", dir.path().string(), "--dialog-lines", "on", "--clock", "1798759800"});
        const std::string chosen = (dir.path() / "Traffico").string();
        // The answer has to be queued before the export is sent, because the dialog takes it from
        // the queue.
        host.send(R"({"id":1,"harness":"dialog","answer":")" + chosen + "\"}");
        EXPECT_EQ(host.reply(1), R"({"id":1,"ok":null})");
        host.send(R"({"id":2,"cmd":"export_history"})");
        EXPECT_EQ(host.line_starting(R"({"desktop":"dialog")"),
                  R"({"desktop":"dialog","op":"save","title":"Esporta lo storico chiamate",)"
                  R"("name":"Traffico Solvani )" + std::string(zone.today) + R"(.xlsx",)"
                  R"("filters":[{"name":"Cartella di Excel","extensions":["xlsx"]}]})");
        // A name without extension gets .xlsx, in the file and in the reply.
        EXPECT_EQ(host.reply(2), R"({"id":2,"ok":")" + chosen + R"(.xlsx"})");
        host.close_stdin();
        EXPECT_EQ(host.wait_exit(), 0);
        const auto check = check_xlsx(chosen + ".xlsx",
                                      expected_workbook(zone.newest, zone.oldest, zone.newest_shown, zone.period),
                                      dir.path());
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(check.output, "");
    }
}

TEST(HeadlessHistory, ExportKeepsAnotherExtensionAndReportsTheWritersFailure) {
    TempDir dir;
    fill_data(dir.path());
    HeadlessProcess host({"--data", dir.path().string()});
    // Uses two ids, one for queuing the answer and the next for the export, so callers step by
    // two. The answer is raw JSON: null cancels, a quoted string is the chosen path.
    const auto ask = [&](int id, const std::string& answer) {
        host.send(R"({"id":)" + std::to_string(id) + R"(,"harness":"dialog","answer":)" + answer + "}");
        EXPECT_EQ(host.reply(id), R"({"id":)" + std::to_string(id) + R"(,"ok":null})");
        host.send(R"({"id":)" + std::to_string(id + 1) + R"(,"cmd":"export_history"})");
        return host.reply(id + 1);
    };
    EXPECT_EQ(ask(1, "null"), R"({"id":2,"ok":null})");
    const std::string txt = (dir.path() / "x.txt").string();
    EXPECT_EQ(ask(3, "\"" + txt + "\""), R"({"id":4,"ok":")" + txt + "\"}");
    // An xlsx file is a ZIP archive, which begins with the letters PK, so the content is a
    // workbook even under the name x.txt.
    EXPECT_TRUE(read_file(txt).value_or("").starts_with("PK"));
    const auto missing = dir.path() / "missing";
    EXPECT_EQ(ask(5, "\"" + (missing / "out").string() + "\""),
              R"({"id":6,"err":"Error creating output xlsx file. Usually a permissions error."})");
    // The failed export must not create the folder either.
    EXPECT_FALSE(std::filesystem::exists(missing));
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace solvani
