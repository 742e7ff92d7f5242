/*
 * Checks the client for the portal's support tickets: how statuses and bodies become results or
 * Italian error texts, what is sent, and what is refused before sending. map_portal_status is
 * tested alone; the other tests call the client against a local stub that plays scripted replies
 * and records the requests it gets. The stub takes its replies in order and repeats the last one,
 * so a script may be shorter than the calls it serves. Many error texts are compared word for
 * word, so rewording one in the client breaks these tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "json/json_writer.hpp"
#include "portal/portal_stub_fixture.hpp"
#include "support/helpdesk_client.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kToken = "tok-Z9";

// Folds success and failure into one string, so a single table column can expect either: "ok "
// with compact JSON, or "err " with the message.
std::string shown(const std::expected<JsonValue, SupportError>& r) {
    if (!r) return "err " + r.error().text();
    return "ok " + to_json_compact(*r);
}

TEST(MapPortalStatus, StatusesAndErrorBodies) {
    // The rows add the status to this, then a colon and the portal's own message when the body
    // holds one: 500 with "x" ends in "500: x".
    constexpr const char* unreachable = "err portale dell'assistenza non raggiungibile: il portale ha risposto ";
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string expected;
    };
    // Only 200 and 201 pass; 202 and 204 are errors. For 400, 409 and 422 the first field holding
    // a text wins, "detail" before "error": an array is skipped, but a blank "detail" is taken and
    // ends in the general refusal without a look at "error". 401, 410 and 429 have fixed texts
    // whatever the body says. A repeated key keeps its last value.
    const Case cases[] = {
        {200, "", "ok null"},
        {201, " \n\u3000", "ok null"},
        {200, R"({"a":[1,2],"a":3})", R"(ok {"a":3})"},
        {200, "{", "err risposta del portale non valida: EOF while parsing an object at line 1 column 2"},
        {204, "", std::string(unreachable) + "204"},
        {202, R"({"message":"in coda"})", std::string(unreachable) + "202: in coda"},
        {400, R"({"detail":["a"],"error":"b","message":"c"})", "err b"},
        {400, R"({"detail":"  ","error":"b"})", "err Il portale ha rifiutato la richiesta"},
        {409, R"({"detail":" x "})", "err  x "},
        {422, "[\"a\"]", "err Il portale ha rifiutato la richiesta"},
        {422, R"({"error":7,"message":null})", "err Il portale ha rifiutato la richiesta"},
        {401, "", "err questo PC non è più attivato: l'assistenza tramite il portale non è disponibile"},
        {410, R"({"error":"revocato"})", "err questo PC non è più attivato: l'assistenza tramite il portale non è disponibile"},
        {404, "", "err ticket non trovato"},
        {429, R"({"error":"piano"})", "err Troppe richieste: riprova tra qualche minuto"},
        {500, R"({"message":"x"})", std::string(unreachable) + "500: x"},
        {500, "<html>errore</html>", std::string(unreachable) + "500"},
        {302, "", std::string(unreachable) + "302"},
        {403, "", std::string(unreachable) + "403"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(map_portal_status(c.status, c.body)), c.expected) << c.status << " " << c.body;
}

class HelpdeskClient : public PortalStubTest {
protected:
    // The test CA lets the client accept the stub's certificate. Ten seconds is ample for a local
    // stub; the timeout test passes its own value.
    HelpdeskLink link(std::chrono::milliseconds timeout = 10s) const { return HelpdeskLink{test_ca(), timeout}; }
};

TEST_F(HelpdeskClient, ASortedIndentedBodyAndTheListsTwoForms) {
    // Two replies serve three calls: the ticket is created with the first, and both lists get the
    // empty array.
    auto stub = this->stub({StubReply::with(201, R"({"id":42,"codice":"T-42","stato":"nuovo","altro":1})"),
                            StubReply::with(200, "[]")});
    const JsonValue context = {{"versione", "0.6.3"}, {"linee", {"sip:100@pbx.example.test"}},
                               {"dati_tecnici", nullptr}, {"Z", {{"b", 1}, {"a", 2}}}};
    // The address may end in a slash. Subject and description carry outer blanks here, and the
    // recorded body below shows them trimmed.
    auto created = create_ticket(link(), stub->url() + "/", kToken, " Audio muto ", "Nessun suono\n", "bassa", context);
    ASSERT_TRUE(created) << created.error().text();
    // The portal's extra field "altro" does not come through; the page gets just the three fields
    // of a created ticket.
    EXPECT_EQ(created_to_json(*created), R"({"id":42,"codice":"T-42","stato":"nuovo"})");
    // The flag picks the query: true asks for "aperti", false for "tutti".
    ASSERT_TRUE(list_tickets(link(), stub->url(), kToken, true));
    ASSERT_TRUE(list_tickets(link(), stub->url(), kToken, false));

    const auto log = stub->requests();
    // An assertion that stops the test, because the entries are indexed below.
    ASSERT_EQ(log.size(), 3U);
    // Keys in byte order at every level, the context's own included.
    EXPECT_EQ(log[0]["body"], "{\n"
                              "  \"contesto\": {\n"
                              "    \"Z\": {\n"
                              "      \"a\": 2,\n"
                              "      \"b\": 1\n"
                              "    },\n"
                              "    \"dati_tecnici\": null,\n"
                              "    \"linee\": [\n"
                              "      \"sip:100@pbx.example.test\"\n"
                              "    ],\n"
                              "    \"versione\": \"0.6.3\"\n"
                              "  },\n"
                              "  \"descrizione\": \"Nessun suono\",\n"
                              "  \"oggetto\": \"Audio muto\",\n"
                              "  \"priorita\": \"bassa\"\n"
                              "}");
    EXPECT_EQ(log[1]["method"], "GET");
    EXPECT_EQ(log[1]["path"], "/v1/support/tickets?stato=aperti");
    EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer tok-Z9");
    EXPECT_EQ(log[1]["headers"]["accept"], "application/json");
    // A GET has no body, so it must not announce a content type.
    EXPECT_FALSE(log[1]["headers"].contains("content-type"));
    EXPECT_EQ(log[2]["path"], "/v1/support/tickets?stato=tutti");
}

// What each call makes of one reply.
TEST_F(HelpdeskClient, EachCallReadsItsReply) {
    auto stub = this->stub();
    const std::string url = stub->url();
    const JsonValue context = JsonValue::object();
    // Plays one reply to five calls and returns their outcomes in a fixed order: info, list,
    // detail, create, reply. The expected lists below rely on that order.
    const auto calls = [&](const StubReply& reply) {
        stub->set_script({reply});
        // The writer is a parameter because the calls return different types, each with its own
        // JSON function.
        auto text = [](const auto& r, auto write) { return r ? write(*r) : "err " + r.error().text(); };
        const auto compact = [](const auto& v) { return to_json_compact(v); };
        return std::vector<std::string>{
            text(support_info(link(), url, kToken), compact),
            text(list_tickets(link(), url, kToken, true), tickets_to_json),
            text(get_ticket(link(), url, kToken, 7), ticket_detail_to_json),
            text(create_ticket(link(), url, kToken, "o", "d", "media", context), created_to_json),
            text(reply_ticket(link(), url, kToken, 7, "r"), ticket_detail_to_json),
        };
    };
    using Texts = std::vector<std::string>;
    const std::string bad = "err risposta del portale non valida: invalid type: null, expected struct ";
    // A 200 without a body is read as null. For a list that means no tickets, while the calls that
    // expect an object fail and name the type they wanted.
    EXPECT_EQ(calls(StubReply::with(200)), (Texts{bad + "SupportInfo", "[]", bad + "TicketDetail", bad + "Created",
                                                 bad + "TicketDetail"}));
    // The same 404 has two meanings: for the info call the portal offers no support, which is a
    // valid answer with enabled false; for the other four the ticket was not found.
    EXPECT_EQ(calls(StubReply::with(404)),
              (Texts{R"({"enabled":false,"email":"","name":""})", "err ticket non trovato", "err ticket non trovato",
                     "err ticket non trovato", "err ticket non trovato"}));
    const std::string gone = "err portale dell'assistenza non raggiungibile: il portale ha risposto 204";
    // 204 counts as a failure for all five, even though it is in the 2xx range.
    EXPECT_EQ(calls(StubReply::with(204)), (Texts{gone, gone, gone, gone, gone}));

    // Tickets as the page gets them: defaults for what is missing, and a
    // ticket without "id" fails the whole list.
    stub->set_script({StubReply::with(200, R"([{"id":1,"oggetto":"Audio"},{"id":2,"codice":"T-2","creato_il":"2026-11-02"}])")});
    EXPECT_EQ(tickets_to_json(list_tickets(link(), url, kToken, false).value()),
              R"([{"id":1,"codice":"","oggetto":"Audio","stato":"","priorita":"","n_messaggi":0,"creato_il":null,"aggiornato_il":null},)"
              R"({"id":2,"codice":"T-2","oggetto":"","stato":"","priorita":"","n_messaggi":0,"creato_il":"2026-11-02","aggiornato_il":null}])");
    stub->set_script({StubReply::with(200, R"([{"id":1},{"codice":"T-2"}])")});
    EXPECT_EQ(list_tickets(link(), url, kToken, false).error().text(),
              "risposta del portale non valida: missing field `id`");
    // A single ticket is not taken as a list of one.
    stub->set_script({StubReply::with(200, R"({"id":1})")});
    EXPECT_EQ(list_tickets(link(), url, kToken, false).error().text(),
              "risposta del portale non valida: invalid type: map, expected a sequence");
}

TEST_F(HelpdeskClient, InternalNotesNeverReachThePage) {
    // Message 2 is marked internal. Message 1 has no "interno" at all and counts as public, so it
    // must stay.
    const std::string detail =
        R"({"id":7,"codice":"T-7","n_messaggi":3,"descrizione":"Non sento","messaggi":[)"
        R"({"id":1,"autore_tipo":"cliente","testo":"a"},{"id":2,"testo":"nota","interno":true},)"
        R"({"id":3,"autore_tipo":"operatore","autore_nome":"Sara","testo":"b","interno":false}]})";
    // Message 2 is gone, yet n_messaggi is still 3: the count is passed on as the portal gave it,
    // not worked out again from the messages left.
    const std::string shown =
        R"({"id":7,"codice":"T-7","oggetto":"","stato":"","priorita":"","n_messaggi":3,"creato_il":null,"aggiornato_il":null,)"
        R"("descrizione":"Non sento","riapribile_fino":null,"messaggi":[)"
        R"({"id":1,"autore_tipo":"cliente","autore_nome":null,"testo":"a","interno":false,"creato_il":null},)"
        R"({"id":3,"autore_tipo":"operatore","autore_nome":"Sara","testo":"b","interno":false,"creato_il":null}]})";
    auto stub = this->stub({StubReply::with(200, detail)});
    EXPECT_EQ(ticket_detail_to_json(get_ticket(link(), stub->url(), kToken, 7).value()), shown);
    // A reply is answered with the whole ticket too, so internal messages must be filtered on this
    // path as well as on the plain read.
    EXPECT_EQ(ticket_detail_to_json(reply_ticket(link(), stub->url(), kToken, 7, "  grazie\n").value()), shown);
    const auto log = stub->requests();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0]["path"], "/v1/support/tickets/7");
    EXPECT_EQ(log[1]["path"], "/v1/support/tickets/7/messaggi");
    // The outer blanks and the newline are trimmed before sending.
    EXPECT_EQ(log[1]["body"], "{\n  \"testo\": \"grazie\"\n}");
}

TEST_F(HelpdeskClient, RepliesAreCheckedBeforeAnythingIsSent) {
    auto stub = this->stub({StubReply::with(200, R"({"id":7})")});
    // The limit applies after trimming. With a blank in front and a newline behind, the first text
    // has 8002 characters and still passes; 8001 real ones do not.
    const std::string limit(8000, 'r');
    EXPECT_TRUE(reply_ticket(link(), stub->url(), kToken, 7, " " + limit + "\n"));
    EXPECT_EQ(reply_ticket(link(), stub->url(), kToken, 7, limit + "r").error().text(),
              "Il messaggio può avere al massimo 8000 caratteri");
    // The ideographic space U+3000 counts as blank, so trimming ASCII blanks alone would let this
    // through.
    EXPECT_EQ(reply_ticket(link(), stub->url(), kToken, 7, " \u3000\n").error().text(), "Il messaggio è vuoto");
    // The text's checks come before the address's.
    EXPECT_EQ(reply_ticket(link(), "ftp://x", kToken, 7, "").error().text(), "Il messaggio è vuoto");
    EXPECT_EQ(create_ticket(link(), stub->url(), kToken, "", "d", "media", JsonValue::object()).error().text(),
              "Scrivi l'oggetto e la descrizione del problema");
    const auto log = stub->requests();
    // Only the first call reached the stub; the refused ones left no request behind.
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["body"], "{\n  \"testo\": \"" + limit + "\"\n}");
}

// The token goes to the host the stored address names, and only to it.
TEST_F(HelpdeskClient, TheTokenStaysWithThePortal) {
    // The second reply is bait: if the client followed the redirect, the call would succeed with
    // "{}". The error and the single request show that the token is not sent on to another
    // address.
    auto stub = this->stub({StubReply::with(302).header("Location", "/altrove"), StubReply::with(200, "{}")});
    EXPECT_EQ(support_info(link(), stub->url(), kToken).error().text(),
              "portale dell'assistenza non raggiungibile: il portale ha risposto 302");
    ASSERT_EQ(stub->requests().size(), 1U);

    // This stub speaks plain HTTP and records what arrives, so an empty log proves that the
    // refused addresses were never contacted.
    auto plain = std::make_unique<TlsStub>(std::vector<StubReply>{StubReply::with(200, "{}")}, TlsStub::Serve::plain_http());
    const std::string port = std::to_string(plain->port());
    // In the first address "localhost:80" is user information and the host is what follows the @,
    // here 127.0.0.1. A check that only looked at how the text begins would take it for localhost.
    for (const std::string& server : {"http://localhost:80@127.0.0.1:" + port, "http://127.0.0.1:" + port + "?x",
                                     "http://example.test:" + port}) {
        const auto r = support_info(link(), server, kToken);
        ASSERT_FALSE(r) << server;
        EXPECT_EQ(r.error().kind, SupportError::Kind::Message) << server;
    }
    EXPECT_EQ(support_info(link(), "http://localhost:80@127.0.0.1:" + port, kToken).error().text(),
              "L'indirizzo del server di attivazione deve iniziare con https://");
    EXPECT_TRUE(plain->requests().empty());
    // The local plain form is the one http address taken.
    EXPECT_TRUE(support_info(link(), plain->url("localhost", "http"), kToken));
    EXPECT_EQ(plain->requests().size(), 1U);
}

TEST_F(HelpdeskClient, RepliesThatCannotBeReadWhole) {
    auto stub = this->stub();
    // Gives "ok" or the error text for one scripted reply, with a timeout that can be shortened.
    const auto failure = [&](const StubReply& reply, std::chrono::milliseconds timeout = 10s) {
        stub->set_script({reply});
        auto r = support_info(link(timeout), stub->url(), kToken);
        return r ? std::string("ok") : r.error().text();
    };
    const std::string prefix = "portale dell'assistenza non raggiungibile: ";
    // The limit is 10 * 1024 * 1024 = 10485760 bytes, and this body is one byte over.
    EXPECT_EQ(failure(StubReply::with(200).bytes(10'485'761)), prefix + "reply body longer than 10485760 bytes");
    // In Latin-1 the character U+00FF is the single byte FF, which is not valid UTF-8. The reply
    // is refused whole, not repaired.
    EXPECT_EQ(failure(StubReply::with(200, "{\"name\":\"\u00ff\"}").as_latin1()), prefix + "the reply body is not UTF-8 text");
    // A readable reply through the same helper, so the failures around it come from the replies
    // and not from the setup.
    EXPECT_EQ(failure(StubReply::with(200, R"({"name":"Lunaverde"})")), "ok");
    // The reply is held back past the 300 ms allowed. Just the start of the message is compared,
    // since the rest can vary with the time measured.
    const std::string slow = failure(StubReply::with(200, "{}").after(2), 300ms);
    EXPECT_TRUE(slow.starts_with(prefix + "Operation timed out")) << slow;
}

}  // namespace
}  // namespace solvani
