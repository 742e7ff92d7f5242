// The support e-mail and the help desk through solvani-headless, the
// stand-in engine and a local TLS portal.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "headless_phone.hpp"
#include "portal/provisioning_records.hpp"
#include "test_support/environment.hpp"
#include "test_support/files.hpp"
#include "test_support/test_certs.hpp"
#include "test_support/tls_stub.hpp"

namespace solvani {
namespace {

using Json = nlohmann::json;

// An unusual text on purpose of the searches below: `start` stores it, the portal tests expect it
// in the authorization header, and the secrets test looks for it in output and requests.
constexpr std::string_view kToken = "tok-Segreto-77";
// The error text for help-desk commands on a PC without an activation or without its token.
constexpr std::string_view kNotActivated =
    "Questo PC non è attivato con il portale: scrivi all'assistenza (assistenza@lunaverde.it)";

// The program (HeadlessPhone) named PC-PROVA and trusting the test CA;
// activated with a portal when told.
class SupportDesk {
public:
    // Made once, on first use, and shared by the tests of this program. The portal's certificate
    // and the authority the host is told to trust have to come from the same set, or the TLS
    // handshake fails.
    static const TestCerts& certs() {
        static const TestCerts made;
        return made;
    }

    std::filesystem::path data() const { return phone_.data(); }
    std::filesystem::path engine_log() const { return phone_.engine_folder() / "engine.log"; }

    // provisioning.json as an activation leaves it; the token is stored once
    // the host runs.
    void activate(const std::string& server) {
        std::filesystem::create_directories(data());
        ProvState state;
        state.server = server;
        state.tenant = "Studio Rossi";
        ASSERT_TRUE(save_prov_state(data() / "provisioning.json", state));
        with_token_ = true;
    }
    void store_accounts(std::vector<AccountEntry> list) { phone_.store_accounts(std::move(list)); }

    // `more` are added to the host's options.
    void start(bool store_token = true, std::vector<std::string> more = {}) {
        // The child process inherits the name at its start, so the variable is set just around it
        // and does not stay behind in the test process.
        set_env("COMPUTERNAME", "PC-PROVA");
        more.insert(more.begin(), {"--test-ca", certs().ca().string()});
        phone_.start({}, std::move(more));
        unset_env("COMPUTERNAME");
        if (with_token_ && store_token) {
            // An id of its own, apart from the phone's command ids.
            phone_.host().send(fmt::format(
                R"({{"id":"token","harness":"credential","user":"provisioning-device-token","secret":"{}"}})", kToken));
            // Waiting for this answer makes sure the token is stored before the first command asks
            // for it.
            ASSERT_EQ(phone_.host().line_starting(R"({"id":"token",)"), R"({"id":"token","ok":null})");
        }
    }

    // "ok <json>" or "err <json text>", exactly as the host wrote it.
    std::string ask(std::string_view cmd, std::string_view args = "{}") { return phone_.call(cmd, args); }
    // The reply's value, parsed.
    Json ask_json(std::string_view cmd, std::string_view args = "{}") {
        const std::string r = ask(cmd, args);
        EXPECT_TRUE(r.starts_with("ok ")) << r;
        return r.starts_with("ok ") ? Json::parse(r.substr(3)) : Json();
    }
    // Builds the expected reply for an error text. `dump` adds the quotes and escapes and leaves
    // accented letters as UTF-8.
    static std::string error(std::string_view text) { return "err " + Json(std::string(text)).dump(); }

    // Every line the host wrote so far, read up to the end when it has quit.
    const Lines& output() const { return phone_.output(); }
    // Picks the lines that ask the desktop to open an address, in the order they were written, so
    // the n-th entry belongs to the n-th message that was opened.
    std::vector<std::string> open_urls() const {
        std::vector<std::string> out;
        for (const auto& line : output()) {
            if (line.starts_with(R"({"desktop":"open-url")")) out.push_back(Json::parse(line)["url"].get<std::string>());
        }
        return out;
    }
    void quit() {
        phone_.host().close_stdin();
        EXPECT_EQ(phone_.host().wait_exit(), 0);
    }
    HeadlessPhone& phone() { return phone_; }

    // The key the running stand-in engine was started with.
    std::string engine_key() const {
        const std::string pid = slurp(phone_.engine_folder() / "fake-engine.pid");
        const std::string env = slurp("/proc/" + std::to_string(std::atoi(pid.c_str())) + "/environ");
        const auto at = env.find("SOLVANI_CTRL_KEY=");
        if (at == std::string::npos) return {};
        return env.substr(at + 17, env.find('\0', at) - at - 17);
    }

private:
    HeadlessPhone phone_;
    bool with_token_ = false;
};

// A local TLS server that answers from `script`. Its certificate is issued for localhost by the
// authority that `SupportDesk::start` passes to the host.
std::unique_ptr<TlsStub> portal(std::vector<StubReply> script) {
    return std::make_unique<TlsStub>(std::move(script), TlsStub::Serve::tls(SupportDesk::certs().localhost_cert(),
                                                                            SupportDesk::certs().localhost_key()));
}

TEST(HeadlessSupport, ANotActivatedPcWritesToTheSupportAddress) {
    SupportDesk desk;
    desk.start();
    const Json status = desk.ask_json("support_status");
    EXPECT_EQ(status["via_portal"], false);
    EXPECT_EQ(status["enabled"], false);
    EXPECT_EQ(status["email"], "");
    EXPECT_EQ(status["name"], "");
    EXPECT_EQ(status["support_email"], "assistenza@lunaverde.it");
    EXPECT_TRUE(status["error"].is_null());
    const std::string tech = status["tech"];
    // Only the beginning is fixed: the state that follows depends on the engine at that moment.
    EXPECT_TRUE(tech.starts_with("Solvani 0.6.3 · Windows · PC PC-PROVA\nNon attivato con il portale\nStato: ")) << tech;
    // The activation test comes before the input's.
    EXPECT_EQ(desk.ask("support_list", R"({"aperti":true})"), SupportDesk::error(kNotActivated));
    // The empty subject would be refused too, so the activation text shows which test runs first.
    EXPECT_EQ(desk.ask("support_create", R"({"oggetto":"","descrizione":"","priorita":"media","allega":false})"),
              SupportDesk::error(kNotActivated));
    EXPECT_EQ(desk.ask("support_reply", R"({"id":3,"testo":"x"})"), SupportDesk::error(kNotActivated));
    // A ticket number is an unsigned integer; the bridge refuses a text.
    EXPECT_TRUE(desk.ask("support_ticket", R"({"id":"3"})").starts_with("err \"invalid args `id` for command `support_ticket`"));

    // Activated, but the device token is missing from the credential store.
    SupportDesk tokenless;
    // Nothing needs to listen at this address, since the missing token stops the command before
    // any request.
    tokenless.activate("https://127.0.0.1:9");
    tokenless.start(false);
    EXPECT_EQ(tokenless.ask_json("support_status")["via_portal"], false);
    EXPECT_EQ(tokenless.ask("support_ticket", R"({"id":3})"), SupportDesk::error(kNotActivated));
}

TEST(HeadlessSupport, TheSupportMailOpensAPreparedMessage) {
    SupportDesk desk;
    desk.start();
    // The blanks around the subject and the line break after the description are cut, so this
    // address carries the same subject and body as plain `Prova` and `Non sento`.
    EXPECT_EQ(desk.ask("support_mail", R"({"oggetto":" Prova ","descrizione":"Non sento\n","allega":false})"), "ok null");
    EXPECT_EQ(desk.ask("support_mail", R"({"oggetto":"Prova","descrizione":"Non sento","allega":true})"), "ok null");
    std::string lines;
    // The doubled backslash puts `\n` as a JSON escape into the arguments, which the host reads as
    // a line break. The 400 lines make the body far longer than the address may be.
    for (int i = 1; i <= 400; ++i) lines += fmt::format("Riga {}\\n", i);
    EXPECT_EQ(desk.ask("support_mail", R"({"oggetto":"Lunga","descrizione":")" + lines + R"(","allega":true})"), "ok null");
    // A subject of just a tab counts as empty. No message is opened for it, hence three addresses
    // from four commands.
    EXPECT_EQ(desk.ask("support_mail", R"({"oggetto":"\t","descrizione":"Non sento","allega":true})"),
              SupportDesk::error("Scrivi l'oggetto e la descrizione del problema"));

    const auto urls = desk.open_urls();
    ASSERT_EQ(urls.size(), 3U);
    EXPECT_EQ(urls[0], "mailto:assistenza@lunaverde.it?subject=%5BSolvani%5D%20Prova&body=Non%20sento");
    // With `allega` true the technical data follow the description under a heading of their own.
    // The text is percent-encoded UTF-8, so the dot between the fields appears as `%C2%B7`.
    EXPECT_TRUE(urls[1].starts_with("mailto:assistenza@lunaverde.it?subject=%5BSolvani%5D%20Prova&body=Non%20sento"
                                    "%0A%0A--%20Dati%20tecnici%20--%0ASolvani%200.6.3%20%C2%B7%20Windows%20%C2%B7%20PC%20PC-PROVA"
                                    "%0ANon%20attivato%20con%20il%20portale%0AStato%3A%20"))
        << urls[1];
    EXPECT_TRUE(urls[1].ends_with("%0AContatti%20in%20rubrica%3A%200")) << urls[1];
    // The mail leaves the engine's log out of the technical data, while a ticket includes it.
    EXPECT_EQ(urls[1].find("Registro"), std::string::npos);
    EXPECT_LE(urls[2].size(), 1900U);
    // The end is `\n[…]` in percent-encoding: a body that is too long is cut and marked, and the
    // cut leaves the whole address within 1900 characters.
    EXPECT_TRUE(urls[2].ends_with("%0A%5B%E2%80%A6%5D")) << urls[2];
    // Blanks have to be written `%20`, because a mail address link takes a `+` literally and the
    // reader would see plus signs.
    for (const auto& url : urls) EXPECT_EQ(url.find('+'), std::string::npos) << url;
}

TEST(HeadlessSupport, TicketsGoToThePortalWithTheContext) {
    auto stub = portal({StubReply::with(200, R"({"enabled":true,"email":"help@studiorossi.example","name":"Studio Rossi"})"),
                        StubReply::with(201, R"({"id":42,"codice":"T-42","stato":"nuovo"})")});
    SupportDesk desk;
    AccountEntry home = account("0000000b", "Casa", "200", "casa.example.test");
    // A switched-off line separates the two lists below: it is missing from the ticket's `linee`
    // but stands in the technical data as DISABLED.
    home.enabled = false;
    desk.store_accounts({account("0000000a", "Ufficio", "100", "pbx.example.test"), home});
    desk.activate(stub->url());
    desk.start();

    const Json status = desk.ask_json("support_status");
    EXPECT_EQ(status["via_portal"], true);
    EXPECT_EQ(status["enabled"], true);
    EXPECT_EQ(status["email"], "help@studiorossi.example");
    EXPECT_EQ(status["name"], "Studio Rossi");
    EXPECT_TRUE(status["error"].is_null());
    EXPECT_TRUE(status["tech"].get<std::string>().starts_with(
        "Solvani 0.6.3 · Windows · PC PC-PROVA\nAttivato dal portale " + stub->url() + " per Studio Rossi\n"));

    // Replaces what is left of the first script. The single reply serves both tickets, and the
    // request log carries on, so the status request stays at index 0.
    stub->set_script({StubReply::with(201, R"({"id":42,"codice":"T-42","stato":"nuovo"})")});
    // `Alta` with a capital is not taken as a priority: the body below carries `media`, while
    // `urgente` from the second ticket goes through unchanged.
    EXPECT_EQ(desk.ask("support_create",
                       R"({"oggetto":" Linea muta ","descrizione":"Non sento","priorita":"Alta","allega":false})"),
              R"(ok {"id":42,"codice":"T-42","stato":"nuovo"})");
    EXPECT_EQ(desk.ask("support_create", R"({"oggetto":"Linea muta","descrizione":"Non sento","priorita":"urgente","allega":true})"),
              R"(ok {"id":42,"codice":"T-42","stato":"nuovo"})");
    // Nothing is sent for input that fails the check.
    EXPECT_EQ(desk.ask("support_create", R"({"oggetto":" ","descrizione":"Non sento","priorita":"media","allega":false})"),
              SupportDesk::error("Scrivi l'oggetto e la descrizione del problema"));

    const auto log = stub->requests();
    // One status request and two tickets; the ticket with the blank subject would have been a
    // fourth.
    ASSERT_EQ(log.size(), 3U);
    EXPECT_EQ(log[0]["path"], "/v1/support");
    EXPECT_EQ(log[1]["method"], "POST");
    EXPECT_EQ(log[1]["path"], "/v1/support/tickets");
    EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer " + std::string(kToken));
    EXPECT_EQ(log[1]["headers"]["accept"], "application/json");
    EXPECT_EQ(log[1]["headers"]["content-type"], "application/json; charset=utf-8");
    // Compared as text, so key order, indentation and the trimmed subject count too.
    // `dati_tecnici` is present but null because `allega` was false.
    EXPECT_EQ(log[1]["body"], "{\n"
                              "  \"contesto\": {\n"
                              "    \"dati_tecnici\": null,\n"
                              "    \"dispositivo\": \"PC-PROVA\",\n"
                              "    \"linee\": [\n"
                              "      \"sip:100@pbx.example.test\"\n"
                              "    ],\n"
                              "    \"os\": \"windows\",\n"
                              "    \"prodotto\": \"Solvani\",\n"
                              "    \"versione\": \"0.6.3\"\n"
                              "  },\n"
                              "  \"descrizione\": \"Non sento\",\n"
                              "  \"oggetto\": \"Linea muta\",\n"
                              "  \"priorita\": \"media\"\n"
                              "}");
    const Json attached = Json::parse(log[2]["body"].get<std::string>());
    EXPECT_EQ(attached["priorita"], "urgente");
    const std::string data = attached["contesto"]["dati_tecnici"];
    EXPECT_TRUE(data.starts_with("Solvani 0.6.3 · Windows · PC PC-PROVA\nAttivato dal portale ")) << data;
    // The account's label, address, transport and state on one line; this is where the disabled
    // line shows.
    EXPECT_NE(data.find("\n- Casa <sip:200@casa.example.test> · UDP · DISABLED\n"), std::string::npos) << data;
    EXPECT_NE(data.find("\n\nRegistro del motore (ultime "), std::string::npos) << data;
}

TEST(HeadlessSupport, TicketThreadsRepliesAndRefusals) {
    // The second message is marked internal, and several fields are missing, such as the subject
    // and the dates, to show what the host fills in.
    const std::string detail =
        R"({"id":7,"codice":"T-7","stato":"attesa","n_messaggi":3,"messaggi":[{"id":1,"testo":"a","autore_tipo":"cliente"},)"
        R"({"id":2,"testo":"nota interna","interno":true},{"id":3,"testo":"b","autore_tipo":"operatore"}]})";
    auto stub = portal({StubReply::with(200, detail)});
    SupportDesk desk;
    desk.activate(stub->url());
    desk.start();
    // The internal note is dropped while `n_messaggi` keeps the portal's 3. Missing texts such as
    // `oggetto` become empty strings, missing dates and author names become null.
    const std::string shown =
        R"(ok {"id":7,"codice":"T-7","oggetto":"","stato":"attesa","priorita":"","n_messaggi":3,"creato_il":null,)"
        R"("aggiornato_il":null,"descrizione":"","riapribile_fino":null,"messaggi":[)"
        R"({"id":1,"autore_tipo":"cliente","autore_nome":null,"testo":"a","interno":false,"creato_il":null},)"
        R"({"id":3,"autore_tipo":"operatore","autore_nome":null,"testo":"b","interno":false,"creato_il":null}]})";
    EXPECT_EQ(desk.ask("support_ticket", R"({"id":7})"), shown);
    const std::string limit(8000, 'r');
    // The limit applies after trimming: two blanks, 8000 letters and a line break make 8003
    // characters, of which 8000 are sent. The reply shows the thread that the portal returned.
    EXPECT_EQ(desk.ask("support_reply", R"({"id":7,"testo":"  )" + limit + R"(\n"})"), shown);
    // One letter more, 8001, with nothing to trim.
    EXPECT_EQ(desk.ask("support_reply", R"({"id":7,"testo":")" + limit + R"(r"})"),
              SupportDesk::error("Il messaggio può avere al massimo 8000 caratteri"));
    EXPECT_EQ(desk.ask("support_reply", R"({"id":7,"testo":" \t "})"), SupportDesk::error("Il messaggio è vuoto"));
    auto log = stub->requests();
    // One read and one reply; the message that is too long and the blank one were refused without
    // a request.
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0]["path"], "/v1/support/tickets/7");
    EXPECT_EQ(log[1]["path"], "/v1/support/tickets/7/messaggi");
    EXPECT_EQ(log[1]["body"], "{\n  \"testo\": \"" + limit + "\"\n}");

    // A 401 is only reported: the activation and the token stay.
    const std::string stored = slurp(desk.data() / "provisioning.json");
    stub->set_script({StubReply::with(401)});
    EXPECT_EQ(desk.ask("support_list", R"({"aperti":false})"),
              SupportDesk::error("questo PC non è più attivato: l'assistenza tramite il portale non è disponibile"));
    stub->set_script({StubReply::with(200, "[]")});
    EXPECT_EQ(desk.ask("support_list", R"({"aperti":false})"), "ok []");
    EXPECT_EQ(slurp(desk.data() / "provisioning.json"), stored);
    log = stub->requests();
    ASSERT_EQ(log.size(), 4U);
    EXPECT_EQ(log[3]["headers"]["authorization"], "Bearer " + std::string(kToken));

    // A redirect is never followed.
    stub->set_script({StubReply::with(302).header("Location", "/v1/altrove")});
    EXPECT_EQ(desk.ask("support_ticket", R"({"id":7})"),
              SupportDesk::error("portale dell'assistenza non raggiungibile: il portale ha risposto 302"));
    log = stub->requests();
    // Five requests, the 302 being the last; following the redirect would have made a sixth.
    ASSERT_EQ(log.size(), 5U);
    for (const auto& r : log) EXPECT_NE(r["path"], "/v1/altrove");
}

// The token, the SIP passwords and the engine's key never reach the
// technical data, a ticket or an output line.
TEST(HeadlessSupport, SecretsStayOutOfEverythingSupportSees) {
    auto stub = portal({StubReply::with(404), StubReply::with(201, "{}")});
    SupportDesk desk;
    desk.activate(stub->url());
    desk.start();
    const std::string password = "S1p-Parola-Segreta";
    // The password goes in through the same command the interface uses, so the host has really
    // handled it before the searches below.
    ASSERT_TRUE(desk.ask("save_account", R"({"id":null,"label":"Ufficio","enabled":true,"password":")" + password +
                                             R"(","account":{"display_name":"","username":"100","domain":"pbx.example.test"}})")
                    .starts_with("ok "));
    const std::string key = desk.engine_key();
    // A shorter or empty key would make the later search meaningless: an empty text is found in
    // every line.
    ASSERT_EQ(key.size(), 64U);
    std::string lines;
    for (int i = 1; i <= 200; ++i) lines += fmt::format("riga {}\n", i);
    {
        // Appended, so what the engine has already logged stays. Four lines with secrets or their
        // keywords come after `riga 200`, at the very end, where an excerpt of the last lines
        // would include them.
        std::ofstream log(desk.engine_log(), std::ios::app | std::ios::binary);
        log << lines << "auth " << key << "\nAuthorization: Digest username=\"100\"\nPassWord=1\ntoken=z\n";
    }

    const Json status = desk.ask_json("support_status");
    // A 404 on the help desk's information: not offered, and no error.
    EXPECT_EQ(status["via_portal"], true);
    EXPECT_EQ(status["enabled"], false);
    EXPECT_TRUE(status["error"].is_null());
    const std::string tech = status["tech"];
    EXPECT_NE(tech.find("\n\nRegistro del motore (ultime 80 righe):\n"), std::string::npos) << tech;
    // The excerpt ends at `riga 200`, so the four lines after it were left out whole, not masked.
    // `PassWord` shows that the match does not depend on lower case.
    EXPECT_TRUE(tech.ends_with("\nriga 200")) << tech;
    for (const char* gone : {"Authorization", "PassWord", "token=z"}) EXPECT_EQ(tech.find(gone), std::string::npos) << gone;

    // The portal's `{}` still counts as success, and the missing fields come back as null.
    EXPECT_EQ(desk.ask("support_create", R"({"oggetto":"Audio","descrizione":"Non sento","priorita":"bassa","allega":true})"),
              R"(ok {"id":null,"codice":null,"stato":null})");
    EXPECT_EQ(desk.ask("support_mail", R"({"oggetto":"Audio","descrizione":"Non sento","allega":true})"), "ok null");
    // The host has to quit before `output` is read, so that lines written during the exit are
    // searched too.
    desk.quit();
    std::vector<std::string> seen = desk.output();
    // Path and body of each request join the output lines. Headers stay out of the search because
    // the token rightly travels there.
    for (const auto& r : stub->requests()) seen.push_back(r["path"].get<std::string>() + " " + r["body"].get<std::string>());
    for (const auto& line : seen) {
        for (const std::string& secret : {std::string(kToken), password, key}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
        }
    }
    // The token travels in its header only.
    EXPECT_EQ(stub->requests().back()["headers"]["authorization"], "Bearer " + std::string(kToken));
}

// A stored address that would name another host than the local one: the
// address rule's text, and nothing is sent.
TEST(HeadlessSupport, AStoredAddressThatHidesAnotherHostGetsNothing) {
    // Speaks plain HTTP and records what arrives, so a request sent in spite of the rule would be
    // seen below.
    TlsStub plain({StubReply::with(200, R"({"enabled":true})")}, TlsStub::Serve::plain_http());
    SupportDesk desk;
    // Everything before the `@` is user information: the address begins like one on localhost with
    // port 80, but the host it names is the part after the `@`. A check of the beginning alone
    // would let it pass.
    desk.activate("http://localhost:80@127.0.0.1:" + std::to_string(plain.port()));
    desk.start();
    const Json status = desk.ask_json("support_status");
    // The PC still counts as activated, since the state and the token are there; the address is
    // refused only when it is to be used.
    EXPECT_EQ(status["via_portal"], true);
    EXPECT_EQ(status["error"], "L'indirizzo del server di attivazione deve iniziare con https://");
    EXPECT_EQ(desk.ask("support_list", R"({"aperti":true})"),
              SupportDesk::error("L'indirizzo del server di attivazione deve iniziare con https://"));
    EXPECT_TRUE(plain.requests().empty());
}

// The host's --portal-timeout bounds the help desk's exchanges too: a
// portal that answers late fails the request at that time-out.
TEST(HeadlessSupport, ThePortalTimeOutCoversTheHelpDesk) {
    auto stub = portal({StubReply::with(200, "[]").after(30)});
    SupportDesk desk;
    desk.activate(stub->url());
    // The time-out is shorter than the portal's delay, so the request ends by the time-out and not
    // by the answer.
    desk.start(true, {"--portal-timeout", "1000"});
    const std::string r = desk.ask("support_list", R"({"aperti":true})");
    // Only the beginning is compared; the cause after the colon is left open.
    EXPECT_TRUE(r.starts_with(R"(err "portale dell'assistenza non raggiungibile: )")) << r;
}

// A help-desk exchange under way never holds the exit up, whatever its time-out.
TEST(HeadlessSupport, QuitDuringAHelpDeskExchangeEndsWithinFourSeconds) {
    // The body is `[]` and 200 blanks, 202 bytes sent little by little, so the exchange is still
    // running when the quit arrives. The time-out given to the host is far too long to end it in
    // time.
    auto stub = portal({StubReply::with(200, R"([])" + std::string(200, ' ')).dripping(1)});
    SupportDesk desk;
    desk.activate(stub->url());
    desk.start(true, {"--portal-timeout", "60000"});
    (void)desk.phone().send("support_list", R"({"aperti":true})");
    // The request must have reached the portal first; otherwise the quit could come before the
    // exchange has begun and the test would show nothing.
    ASSERT_TRUE(eventually([&] { return !stub->requests().empty(); }));
    desk.phone().host().send(R"({"id":"quit","harness":"quit"})");
    // The host has to give up the exchange and still leave with code 0, not merely be gone within
    // the four seconds.
    EXPECT_EQ(desk.phone().host().wait_exit_within(std::chrono::seconds(4)), 0);
}

}  // namespace
}  // namespace solvani
