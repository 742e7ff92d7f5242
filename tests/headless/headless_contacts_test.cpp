#include <gtest/gtest.h>

#include <string>

#include <chrono>

#include <fmt/format.h>

#include "headless_phone.hpp"
#include "headless_process.hpp"
#include "json/json_writer.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_utf8.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

const std::string fixtures = std::string(SOLVANI_TEST_FIXTURES) + "/import/";

// A path as a JSON string (Windows paths hold backslashes).
std::string quoted(const std::string& path) {
    std::string out;
    append_json_string(out, path);
    return out;
}

// Answers the next dialog with `answer` (JSON: a quoted path or null), runs
// the command and returns its reply line.
std::optional<std::string> with_dialog(HeadlessProcess& host, int id, const std::string& answer, const char* cmd) {
    host.send(R"({"id":)" + std::to_string(id) + R"(,"harness":"dialog","answer":)" + answer + "}");
    if (host.reply(id) != R"({"id":)" + std::to_string(id) + R"(,"ok":null})") return "no dialog answer";
    host.send(R"({"id":)" + std::to_string(id + 1) + R"(,"cmd":")" + cmd + R"("})");
    return host.reply(id + 1);
}

// The first line from now on that starts with `prefix`, if it comes within `within`.
std::optional<std::string> line_within(HeadlessProcess& host, const std::string& prefix, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto line = host.next_line(left);
        if (!line || line->starts_with(prefix)) return line;
    }
}

// Files whose duplicates a phone-by-phone comparison would take hours to
// find: the import ends in seconds, and while it runs the page's commands
// and the engine's calls go on.
TEST(HeadlessContacts, AHugeImportEndsSoonAndHoldsNothingUp) {
    constexpr int count = 100'000;
    // One contact with a hundred thousand phone columns, twice.
    std::string header = "Nome";
    std::string row = "Anna Rossi";
    for (int i = 0; i < count; ++i) {
        header += ";Telefono";
        row += fmt::format(";06 {:08}", i);
    }
    const std::string csv = header + "\n" + row + "\n" + row + "\n";
    // A hundred thousand namesakes, each with a number of its own, and the first again.
    std::string vcf;
    for (int i = 0; i <= count; ++i) vcf += fmt::format("BEGIN:VCARD\nFN:Cliente\nTEL:+39 02 {:08}\nEND:VCARD\n", i % count);
    const struct {
        const char* name;
        const std::string& bytes;
        const char* result;
    } cases[] = {
        {"columns.csv", csv, R"({"added":1,"skipped":1})"},
        {"cards.vcf", vcf, R"({"added":100000,"skipped":1})"},
    };
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessPhone phone;
        phone.store_accounts({account("0000000b", "Ufficio", "201", "pbx.example")});
        phone.start(R"({"silent_registration":true})");
        const auto file = phone.data() / c.name;
        ASSERT_TRUE(write_file_atomic(file, c.bytes));
        ASSERT_TRUE(phone.answer_dialog(quoted(path_utf8(file))));
        const int import = phone.send("import_contacts");

        // Until the import answers, each page command and each incoming call
        // gets through within a second.
        const std::string import_reply = fmt::format(R"({{"id":{},)", import);
        std::optional<std::string> done;
        const auto within_a_second = [&](const std::string& prefix, const std::string& part) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            for (;;) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                auto line = left.count() > 0 ? phone.host().next_line(left) : std::nullopt;
                if (!line) return false;
                if (line->starts_with(import_reply)) done = *line;
                if (line->starts_with(prefix) && line->find(part) != std::string::npos) return true;
            }
        };
        // A few seconds under the sanitizers; the deadline leaves room for a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            const int prefs = phone.send("get_window_prefs");
            ASSERT_TRUE(within_a_second(fmt::format(R"({{"id":{},"ok":)", prefs), ""));
            const std::string id = fmt::format("in{}", ++call);
            ASSERT_EQ(phone.inject(fmt::format(R"({{"send":{{"event":true,"class":"call","type":"CALL_INCOMING",)"
                                               R"("id":"{}","direction":"incoming","peeruri":"sip:0612345678@pbx.example",)"
                                               R"("accountaor":"sip:201@pbx.example"}}}})",
                                               id)),
                      R"({"ok":true})");
            ASSERT_TRUE(within_a_second(R"({"event":"sip-event",)", fmt::format(R"("id":"{}")", id)));
        }
        if (!done) done = line_within(phone.host(), import_reply, std::chrono::seconds(1));
        EXPECT_EQ(done, fmt::format(R"({{"id":{},"ok":{}}})", import, c.result));
    }
}

TEST(HeadlessContacts, ImportsEachKindOfFileAndSkipsWhatItHasAlready) {
    TempDir dir;
    const auto data = dir.path() / "data";
    HeadlessProcess host({"--data", data.string(), "--dialog-lines", "on"});
    // An empty history refuses the export before any dialog: the queued answer
    // goes to the next dialog, the import's.
    host.send(R"({"id":1,"harness":"dialog","answer":)" + quoted(fixtures + "phone-utf16le.vcf") + "}");
    EXPECT_EQ(host.reply(1), R"({"id":1,"ok":null})");
    host.send(R"({"id":2,"cmd":"export_history"})");
    EXPECT_EQ(host.reply(2), R"({"id":2,"err":"Lo storico è vuoto"})");
    host.send(R"({"id":3,"cmd":"import_contacts"})");
    EXPECT_EQ(host.line_starting(R"({"desktop":"dialog")"),
              R"({"desktop":"dialog","op":"open","title":"Importa contatti","name":"",)"
              R"j("filters":[{"name":"Contatti (CSV, vCard)","extensions":["csv","vcf","txt"]}]})j");
    EXPECT_EQ(host.reply(3), R"({"id":3,"ok":{"added":2,"skipped":0}})");
    const std::string after_first = slurp(data / "contacts.json");

    // The same file again: nothing added, the file rewritten all the same.
    ASSERT_TRUE(write_file_atomic(data / "contacts.json", "marker"));
    EXPECT_EQ(with_dialog(host, 4, quoted(fixtures + "phone-utf16le.vcf"), "import_contacts"),
              R"({"id":5,"ok":{"added":0,"skipped":2}})");
    EXPECT_EQ(slurp(data / "contacts.json"), after_first);

    const std::pair<std::string, std::string> files[] = {
        {"null", R"("ok":null)"},
        {quoted(fixtures + "rubrica-1252.csv"), R"("ok":{"added":2,"skipped":0})"},
        {quoted(fixtures + "outlook-en.csv"), R"("ok":{"added":1,"skipped":0})"},
        {quoted(fixtures + "marked-utf8-bad-byte.csv"), R"("ok":{"added":1,"skipped":0})"},
        {quoted(fixtures + "no-names.csv"), R"("err":"Nessun contatto riconosciuto nel file")"},
        {quoted(path_utf8(dir.path() / "missing.csv")), R"j("err":"No such file or directory (os error 2)")j"},
    };
    int id = 10;
    for (const auto& [answer, reply] : files) {
        EXPECT_EQ(with_dialog(host, id, answer, "import_contacts"), R"({"id":)" + std::to_string(id + 1) + "," + reply + "}")
            << answer;
        id += 2;
    }

    host.send(R"({"id":40,"cmd":"list_contacts"})");
    const auto listed = host.reply(40);
    ASSERT_TRUE(listed);
    // Ditta Nera takes its company as its name; accented names sort after the ASCII ones.
    std::string names;
    for (std::size_t at = 0; (at = listed->find(R"("name":")", at)) != std::string::npos;) {
        at += 8;
        names += listed->substr(at, listed->find('"', at) - at) + ";";
    }
    EXPECT_EQ(names, "Anna Rossi;Ditta Nera;Dott. Marco Bianchi;Giulia Verdi;John Smith;Zoë Brontë;");
    EXPECT_NE(listed->find(R"("name":"Giulia Verdi","company":"Società Verdi & Figli","phones":[{"label":"Cellulare","number":"347 765 4321"}])"),
              std::string::npos);
    EXPECT_NE(listed->find(R"("name":"Zoë Brontë","company":"","phones":[],"email":"","notes":"caf�")"), std::string::npos);
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace solvani
