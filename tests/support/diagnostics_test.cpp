/*
 * Checks the diagnostics text a user can hand to support, from the log filter up to the text
 * gathered out of live state. The first test feeds log_tail raw log text, the second gives
 * compose_diagnostics a hand-filled DiagnosticsSources, and the last fills a TelephonyFixture and
 * calls diagnostics_text on its context. Expected texts are compared nearly whole, so a changed
 * word, separator or line order in the output fails here. The last test also replaces the
 * COMPUTERNAME variable of the process and, on Linux, counts how often the log file is opened.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include "platform/atomic_file.hpp"
#include "support/diagnostics.hpp"
#include "telephony/telephony_fixture.hpp"
#include "test_support/environment.hpp"

namespace solvani {
namespace {

using Lines = std::vector<std::string>;

// Both ends are included and each line ends in a newline, so numbered(1, 200) is 200 lines; from
// greater than to gives an empty text.
std::string numbered(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += fmt::format("riga {}\n", i);
    return out;
}

#ifdef __linux__
// The opens of one file, as the kernel reports them (queued before open returns).
class OpenCounter {
public:
    // The file must exist by now, since a watch cannot be put on a missing path. IN_NONBLOCK lets
    // taken() stop once the queue is empty; a blocking descriptor would hang the test there.
    explicit OpenCounter(const std::filesystem::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, file.c_str(), IN_OPEN), 0) << file;
    }
    // The object owns the descriptor and closes it once, so copies are ruled out.
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;
    ~OpenCounter() { ::close(fd_); }
    // The opens since the last call.
    int taken() {
        int opens = 0;
        // Events are read in place through a cast, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // The kernel can queue events nobody asked for, such as IN_IGNORED when a watch
                // ends, so the mask is tested before counting.
                if (e->mask & IN_OPEN) ++opens;
                // Events vary in size: a fixed header, then len bytes of name. Stepping by the
                // header alone would lose the place whenever a name follows.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return opens;
    }

private:
    int fd_;
};
#endif

// The same range as numbered(), but split and without newlines, the form in which log_tail returns
// its lines.
Lines numbered_lines(int from, int to) {
    Lines out;
    for (int i = from; i <= to; ++i) out.push_back(fmt::format("riga {}", i));
    return out;
}

TEST(LogTail, SplitsFiltersCutsAndKeepsTheEnd) {
    const std::string long_line = std::string(700, 'a') + std::string(300, 'b');
    // Here è is character 300 and é character 301. Both take two bytes, so a cut at 300 bytes
    // would split è; the expected value drops just the last two bytes, which are é.
    const std::string accented = std::string(299, 'x') + "èé";
    struct Case {
        std::string text;
        Lines expected;
    };
    // The second and third rows fix the splitting: a carriage return goes only when a newline
    // follows it, an empty line in the middle stays, and a closing newline adds no extra line.
    const Case cases[] = {
        {"", {}},
        {"uno\r\ndue\r\n", {"uno", "due"}},
        {"uno\rdue\n\ntre\r", {"uno\rdue", "", "tre\r"}},
        // Each word in any ASCII case, anywhere in the line.
        {"a\nAuthorization: Digest x\nPassWord=1\npasswd\nAUTH_PASS\nmy Secret\ntoken=z\nb",
         {"a", "b"}},
        {long_line, {std::string(300, 'a')}},
        // 300 characters, not bytes.
        {accented + "z", {accented.substr(0, accented.size() - 2)}},
        // The test looks at the whole line before it is cut.
        {std::string(400, 'y') + "token", {}},
        {numbered(1, 200), numbered_lines(121, 200)},
        {numbered(1, 100) + "password\n" + numbered(101, 200), numbered_lines(121, 200)},
    };
    // With a limit of 80, 200 kept lines start at 200 - 80 + 1 = 121.
    for (const auto& c : cases) EXPECT_EQ(log_tail(c.text, 80), c.expected) << c.text.substr(0, 60);

    // The log text holds this key once as written and once in capitals, and both lines must go:
    // secrets match in any ASCII case.
    const std::string key = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
    const std::vector<std::string> secrets = {key, ""};
    EXPECT_EQ(log_tail("auth " + key + "\nKEY " + std::string("0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0") +
                           "\nsenza\n",
                       80, secrets),
              Lines{"senza"});
}

// The baseline for the compose tests. Fields not set here keep their defaults, and kTail is the
// ending those defaults produce; the 16 keys must agree with its "16 tasti".
DiagnosticsSources plain_sources() {
    DiagnosticsSources s;
    s.device = DeviceInfo{"PC-PROVA", "windows", "0.6.3"};
    s.registration = JsonValue{{"type", "NO_ACCOUNT"}, {"accounts", JsonValue::array()}};
    s.keys = 16;
    return s;
}

// There is no forwarding line and no log section, because both are left out when forwarding is off
// and the log is empty.
constexpr std::string_view kTail =
    "Audio: microfono default, altoparlante default, cancellazione dell'eco sì, volume 100%\n"
    "Pulsantiera: 16 tasti, 0 programmati\n"
    "Contatti in rubrica: 0";

TEST(ComposeDiagnostics, EveryLineAsFilled) {
    EXPECT_EQ(compose_diagnostics(plain_sources()), "Solvani 0.6.3 · Windows · PC PC-PROVA\n"
                                                    "Non attivato con il portale\n"
                                                    "Stato: NO_ACCOUNT\n" +
                                                        std::string(kTail));

    // The registration lines: param as a text only; labels from the stored
    // account of the same id.
    AccountEntry managed = make_account("portale", "100", "pbx.example");
    // This flag yields the label "dal portale", and the proxy set next yields "outbound proxy".
    managed.managed = true;
    managed.config.outbound_proxy = "sip:proxy.example";
    AccountEntry pbx = make_account("0000000b", "201", "pbx.example", true);
    pbx.config.transport = Transport::Tls;
    AccountEntry tcp = make_account("0000000c", "300", "pbx.example");
    tcp.config.transport = Transport::Tcp;
    DiagnosticsSources s = plain_sources();
    s.accounts.list = {managed, pbx, tcp};
    // The lines follow this JSON, not the account list. An empty param still prints "()", while
    // null and the number 5 print nothing. The last id differs from "0000000c" only in case, so it
    // finds no account and has no transport label; its numeric type becomes "?".
    s.registration = JsonValue{
        {"type", "REGISTER_PARTIAL"},
        {"param", ""},
        {"accounts",
         {
             {{"id", "portale"}, {"name", "Portale"}, {"aor", "sip:100@pbx.example"}, {"type", "REGISTER_OK"},
              {"param", "200 OK"}},
             {{"id", "0000000b"}, {"name", "Centralino"}, {"aor", "sip:201@pbx.example"}, {"type", "REGISTERING"},
              {"param", nullptr}},
             {{"id", "0000000c"}, {"name", "Casa"}, {"aor", "sip:300@pbx.example"}, {"type", "DISABLED"},
              {"param", 5}},
             {{"id", "0000000C"}, {"name", 1}, {"type", 2}},
         }},
    };
    // No tenant is set, which gives "(cliente senza nome)".
    s.provisioning.emplace();
    s.provisioning->server = "https://portale.example";
    // A volume above 100 is printed as it is, not clamped.
    s.audio = AudioSettings{.input = "Microfono USB", .output = "default", .echo_cancel = false, .volume = 140};
    s.programmed_keys = 3;
    // Enabled forwarding keeps its line even with an empty target.
    s.forward = ForwardSettings{.enabled = true, .target = ""};
    s.contacts = 12;
    // The heading counts the lines present, here 2, not the limit used when reading a log.
    s.log = {"prima", "seconda"};
    EXPECT_EQ(compose_diagnostics(s), "Solvani 0.6.3 · Windows · PC PC-PROVA\n"
                                      "Attivato dal portale https://portale.example per (cliente senza nome)\n"
                                      "Stato: REGISTER_PARTIAL ()\n"
                                      "- Portale <sip:100@pbx.example> · UDP, dal portale, outbound proxy · REGISTER_OK (200 OK)\n"
                                      "- Centralino <sip:201@pbx.example> · TLS, centralino · REGISTERING\n"
                                      "- Casa <sip:300@pbx.example> · TCP · DISABLED\n"
                                      "-  <> ·  · ?\n"
                                      "Audio: microfono Microfono USB, altoparlante default, cancellazione dell'eco no, volume 140%\n"
                                      "Pulsantiera: 16 tasti, 3 programmati\n"
                                      "Inoltro di tutte le chiamate verso \n"
                                      "Contatti in rubrica: 12\n"
                                      "\n"
                                      "Registro del motore (ultime 2 righe):\n"
                                      "prima\n"
                                      "seconda");

    s = plain_sources();
    s.device.os = "macos";
    s.provisioning.emplace();
    s.provisioning->server = "https://portale.example/";
    s.provisioning->tenant = "Lunaverde";
    // A null type shows as "?", and with no "accounts" key the audio line follows the state
    // directly.
    s.registration = JsonValue{{"type", nullptr}};
    const std::string text = compose_diagnostics(s);
    EXPECT_TRUE(text.starts_with("Solvani 0.6.3 · macOS · PC PC-PROVA\n"
                                 "Attivato dal portale https://portale.example/ per Lunaverde\n"
                                 "Stato: ?\n"
                                 "Audio:"))
        << text;
}

// Gathered from the state: the stored accounts, the panel, forwarding, the
// contacts and the engine's log, the running engine's key left out.
TEST(DiagnosticsText, GathersTheStateAndTheFilteredLog) {
    TelephonyFixture f;
    AccountEntry off = make_account("0000000b", "201", "pbx.example");
    off.enabled = false;
    f.store_accounts({make_account("0000000a", "100", "pbx.example"), off});
    // The first and last of the 16 keys are filled, so the count must come to 2.
    f.key_panel.with([](KeyPanelStore& store) {
        store.panel.keys[0] = SpeedKey{"Anna", "207"};
        store.panel.keys[15] = SpeedKey{"Bruno", "208"};
    });
    f.contacts.with([](ContactStore& store) { store.contacts.resize(2); });
    f.forward.set(ForwardSettings{.enabled = true, .target = "3331234567"});
    // The same key goes to the engine and into a log line below, which must then be missing from
    // the text.
    const std::string key(64, 'a');
    f.engine.with([&](EngineSlot& slot) {
        slot.engine = std::make_shared<Engine>(f.dir.path() / "engine", std::make_shared<PendingRequests>(), std::nullopt,
                                               TcpStream(), new_engine_id(), std::shared_future<void>{}, key);
    });
    std::filesystem::create_directories(f.dir.path() / "engine");
    ASSERT_TRUE(write_file_atomic(f.dir.path() / "engine" / "engine.log",
                                  numbered(1, 200) + "auth " + key + "\nAuthorization: Digest x\nfine\n"));
    // The value is copied because set_env may invalidate the pointer from getenv. The optional
    // keeps "not set" apart from "set but empty" for the restore at the end.
    const char* saved = std::getenv("COMPUTERNAME");
    const std::optional<std::string> computername = saved ? std::optional<std::string>(saved) : std::nullopt;
    set_env("COMPUTERNAME", "PC-PROVA");

    const std::string without_log = "Solvani 0.6.3 · Windows · PC PC-PROVA\n"
                                    "Non attivato con il portale\n"
                                    "Stato: ENGINE_STARTING\n"
                                    "- 100 <sip:100@pbx.example> · UDP · REGISTERING\n"
                                    "- 201 <sip:201@pbx.example> · UDP · DISABLED\n"
                                    "Audio: microfono default, altoparlante default, cancellazione dell'eco sì, volume 100%\n"
                                    "Pulsantiera: 16 tasti, 2 programmati\n"
                                    "Inoltro di tutte le chiamate verso 3331234567\n"
                                    "Contatti in rubrica: 2";
    EXPECT_EQ(diagnostics_text(f.ctx, false), without_log);
#ifdef __linux__
    // Without the log the file is not even opened.
    OpenCounter opens(f.dir.path() / "engine" / "engine.log");
    EXPECT_EQ(diagnostics_text(f.ctx, false), without_log);
    EXPECT_EQ(opens.taken(), 0);
    (void)diagnostics_text(f.ctx, true);
    // This also shows that the watch works, so the zero above means something. The exact number of
    // opens is left free.
    EXPECT_GE(opens.taken(), 1);
#endif
    // The file has 203 lines and two are filtered out, leaving 201. The last 80 are "riga 122" to
    // "riga 200", which is 79 lines, plus "fine".
    std::string with_log = without_log + "\n\nRegistro del motore (ultime 80 righe):\n";
    for (const auto& line : numbered_lines(122, 200)) with_log += line + "\n";
    EXPECT_EQ(diagnostics_text(f.ctx, true), with_log + "fine");

    // A log that is not UTF-8 is no log.
    ASSERT_TRUE(write_file_atomic(f.dir.path() / "engine" / "engine.log", "riga\n\xff\n"));
    EXPECT_EQ(diagnostics_text(f.ctx, true), without_log);
    if (computername) {
        set_env("COMPUTERNAME", computername->c_str());
    } else {
        unset_env("COMPUTERNAME");
    }
}

}  // namespace
}  // namespace solvani
