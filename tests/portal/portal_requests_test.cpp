/*
 * Checks the portal's activation, configuration and deactivation requests against a local stub
 * server. Outcomes are flattened to short strings, so that one table can hold successes and error
 * texts side by side. The stub's log then shows what went over the wire, or that nothing did when
 * an address, code or token was refused. The Italian texts are compared exactly, so a change of
 * wording has to be made here too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include "portal/portal_requests.hpp"
#include "portal_stub_fixture.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

// Serves in two places: as the whole body of a configuration reply, and as the "config" member of
// an activation reply.
constexpr const char* config_json =
    R"({"tenant":{"name":"Studio Rossi"},"account":{"display_name":"Mario","username":"201",)"
    R"("domain":"pbx.example.it","password":"segreto"},"extensions":[{"name":"Anna","number":"202"}]})";

// Takes the member as raw JSON, name included, so that a case can give the token a wrong type or
// another name, as in "device_token":42.
std::string activation_json(const std::string& token_member) {
    return "{" + token_member + R"(,"config":)" + config_json + "}";
}

// These values come back in the exact request body that the first activation test expects.
const DeviceInfo device{"PC-PROVA", "windows", "0.6.3"};

class PortalRequests : public PortalStubTest {
protected:
    // The first time-out is for ordinary requests and the second for the deactivation notice.
    PortalLink link() const { return PortalLink{test_ca(), 10s, 10s}; }
    // Replaces the stub's script and makes one request, so a single stub serves a whole table
    // while its log keeps growing. Success reads as "token tok-1", failure as the error's text.
    std::string activate_text(TlsStub& stub, const StubReply& reply) {
        stub.set_script({reply});
        auto r = activate_request(link(), stub.url(), "ABC-123", device);
        return r ? "token " + r->device_token : r.error().text();
    }
};

TEST_F(PortalRequests, ActivationSendsTheCodeAndDeviceAndReadsTheReply) {
    auto stub = this->stub({StubReply::with(200, activation_json(R"("device_token":"tok-1")"))});
    // Address and code are tidied before use: the blanks and trailing slashes go, so the path is
    // "/v1/activate" and not "///v1/activate", and "ab c-123" is sent as "ABC-123".
    auto r = activate_request(link(), " " + stub->url() + "// ", "ab c-123", device);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->device_token, "tok-1");
    EXPECT_EQ(r->config.tenant.name, "Studio Rossi");
    EXPECT_EQ(r->config.account.password, "segreto");

    const auto log = stub->requests();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/v1/activate");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json; charset=utf-8");
    // Compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(log[0]["body"], R"({"code":"ABC-123","device":{"app_version":"0.6.3","name":"PC-PROVA","os":"windows"}})");
    EXPECT_FALSE(log[0]["headers"].contains("authorization"));
}

TEST_F(PortalRequests, ActivationStatusTable) {
    constexpr const char* refused = "Codice di attivazione non valido, scaduto o già usato";
    auto stub = this->stub();
    // The 400 and 500 cases carry this usable body too, which shows that the status decides before
    // the body is looked at.
    const std::string ok = activation_json(R"("device_token":"tok-1")");
    struct Case {
        StubReply reply;
        std::string expected;
    };
    const Case cases[] = {
        {StubReply::with(200, ok), "token tok-1"},
        {StubReply::with(201, ok), "token tok-1"},
        {StubReply::with(400, ok), refused},
        {StubReply::with(404), refused},
        {StubReply::with(410), refused},
        {StubReply::with(429), "Troppi tentativi: riprova tra qualche minuto"},
        {StubReply::with(500, ok), "server di attivazione non raggiungibile: il server ha risposto 500"},
        {StubReply::with(302).header("Location", "/v1/activate"),
         "server di attivazione non raggiungibile: il server ha risposto 302"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(activate_text(*stub, c.reply), c.expected) << "status " << c.reply.status;
    }
    // One request for each case: a followed redirect would add another.
    EXPECT_EQ(stub->requests().size(), std::size(cases)) << "a redirect's Location is never requested";
}

TEST_F(PortalRequests, ActivationReplyThatCannotBeUsed) {
    constexpr const char* no_token = "risposta del server di attivazione non valida: manca device_token";
    auto stub = this->stub();
    struct Case {
        StubReply reply;
        std::string expected;
    };
    // The token is looked at before the configuration: "[]" lacks both and is reported as a
    // missing token, while a good token without a configuration gets the configuration's error.
    // The escapes stand in raw strings, so the JSON parser decodes them, and the token has to be
    // checked after that. With an oversized body, 429 keeps its own text but 200 becomes an
    // invalid reply.
    const Case cases[] = {
        {StubReply::with(200, activation_json(R"("device_token":"")")), no_token},
        {StubReply::with(200, activation_json(R"("device_token":null)")), no_token},
        {StubReply::with(200, activation_json(R"("device_token":42)")), no_token},
        {StubReply::with(200, activation_json(R"("other":"tok")")), no_token},
        {StubReply::with(200, "[]"), no_token},
        // a token that would end its header line, or hold a blank or a control byte
        {StubReply::with(200, activation_json(R"("device_token":"tok\r\nX-Evil: 1")")), no_token},
        {StubReply::with(200, activation_json(R"("device_token":"tok 1")")), no_token},
        {StubReply::with(200, activation_json(R"("device_token":"tok\u0001")")), no_token},
        {StubReply::with(200, activation_json(R"("device_token":"tok\u00e8")")), no_token},
        {StubReply::with(200, R"({"device_token":"tok"})"),
         "risposta del server di attivazione non valida: invalid type: null, expected struct ProvConfig"},
        {StubReply::with(200, "<html>segreto</html>"),
         "risposta del server di attivazione non valida: expected value at line 1 column 1"},
        {StubReply::with(200).bytes(11 * 1024 * 1024),
         "risposta del server di attivazione non valida: reply body longer than 10485760 bytes"},
        {StubReply::with(429).bytes(11 * 1024 * 1024), "Troppi tentativi: riprova tra qualche minuto"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(activate_text(*stub, c.reply), c.expected) << c.reply.body.substr(0, 60);
    }
}

TEST_F(PortalRequests, NothingIsSentForARefusedAddressOrCode) {
    // A plain stub without TLS, so that a request let through by mistake would arrive and be
    // logged instead of failing in the handshake.
    TlsStub plain({StubReply::with(200, activation_json(R"("device_token":"tok")"))}, TlsStub::Serve::plain_http());
    const std::string port = std::to_string(plain.port());
    struct Case {
        std::string address;
        std::string code;
        std::string expected;
    };
    const Case cases[] = {
        // the host after "@" is the stub itself: only the rule keeps the request from it
        {"http://localhost:80@127.0.0.1:" + port, "ABC-123",
         "L'indirizzo del server di attivazione deve iniziare con https://"},
        {"http://127.0.0.1:" + port + "/?", "ABC-123", "Indirizzo del server non valido"},
        {"http://127.0.0.1:" + port, "ABC12", "Codice di attivazione non valido: controlla di averlo copiato tutto"},
        {"http://127.0.0.1:" + port, "ABC 12\u00c0", "Codice di attivazione non valido: controlla di averlo copiato tutto"},
    };
    for (const auto& c : cases) {
        auto r = activate_request(link(), c.address, c.code, device);
        ASSERT_FALSE(r) << c.address;
        EXPECT_EQ(r.error().text(), c.expected) << c.address;
    }
    // Checked once after the loop, as the stub is shared: a request from any of the cases would
    // show here.
    EXPECT_TRUE(plain.requests().empty());
    // The local plain form itself does reach the stub.
    EXPECT_TRUE(activate_request(link(), "http://127.0.0.1:" + port, "ABC-123", device));
    EXPECT_EQ(plain.requests().size(), 1U);
}

TEST_F(PortalRequests, UnreachablePortalGivesTheClientsText) {
    auto stub = this->stub();
    // The address is read while the stub still runs; stopping it then leaves a port where nothing
    // answers.
    const std::string url = stub->url();
    stub->stop();
    auto r = activate_request(link(), url, "ABC-123", device);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PortalError::Kind::Unreachable);
    EXPECT_TRUE(r.error().text().starts_with("server di attivazione non raggiungibile: "));
    // The rest of the text comes from the transport layer and may vary, so the test asks just that
    // there is some.
    EXPECT_GT(r.error().text().size(), std::string("server di attivazione non raggiungibile: ").size());
}

// Flattens a fetch to one string. The brackets keep an empty tag, "[]", apart from no tag at all,
// "none".
std::string fetch_text(const std::expected<ConfigFetch, PortalError>& r) {
    if (!r) return r.error().text();
    if (std::holds_alternative<ConfigNotModified>(*r)) return "not modified";
    const auto& changed = std::get<ConfigChanged>(*r);
    return "changed " + changed.config.tenant.name + " etag " + (changed.etag ? "[" + *changed.etag + "]" : "none");
}

TEST_F(PortalRequests, ConfigurationStatusTable) {
    auto stub = this->stub();
    struct Case {
        StubReply reply;
        std::string expected;
    };
    // Stricter than activation: 201 is an error here even with a good body. 401 and 410 both mean
    // that this PC was deactivated, and 304 stays "not modified" even when the stub adds an
    // oversized body.
    const Case cases[] = {
        {StubReply::with(200, config_json).header("ETag", "\"v1\""), "changed Studio Rossi etag [\"v1\"]"},
        {StubReply::with(201, config_json), "server di attivazione non raggiungibile: il server ha risposto 201"},
        {StubReply::with(304), "not modified"},
        {StubReply::with(401), "questo PC è stato disattivato dal portale"},
        {StubReply::with(410), "questo PC è stato disattivato dal portale"},
        {StubReply::with(500, config_json), "server di attivazione non raggiungibile: il server ha risposto 500"},
        {StubReply::with(302).header("Location", "/v1/config?again"),
         "server di attivazione non raggiungibile: il server ha risposto 302"},
        {StubReply::with(200, R"({"account":{}})"),
         "risposta del server di attivazione non valida: missing field `display_name`"},
        {StubReply::with(200).bytes(11 * 1024 * 1024),
         "risposta del server di attivazione non valida: reply body longer than 10485760 bytes"},
        {StubReply::with(304).bytes(11 * 1024 * 1024), "not modified"},
    };
    for (const auto& c : cases) {
        stub->set_script({c.reply});
        EXPECT_EQ(fetch_text(fetch_config(link(), stub->url(), "tok-1", std::nullopt)), c.expected)
            << "status " << c.reply.status;
    }
    const auto log = stub->requests();
    // A followed redirect would raise the count above one request per case, and would have carried
    // the token along.
    ASSERT_EQ(log.size(), std::size(cases)) << "the token never follows a redirect";
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], "/v1/config");
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer tok-1");
    // No tag was remembered, so the request must not be made conditional.
    EXPECT_FALSE(log[0]["headers"].contains("if-none-match"));
}

TEST_F(PortalRequests, EntityTagsAreKeptAndSentBackOnlyWhenPlainAscii) {
    auto stub = this->stub();
    struct Received {
        StubReply reply;
        std::string expected;
    };
    // A tab inside the tag is kept and an empty tag is still a tag, but one with a byte outside
    // ASCII is dropped while its configuration is accepted.
    const Received received[] = {
        {StubReply::with(200, config_json).header("etag", "W/\"a\tb\""), "[W/\"a\tb\"]"},
        {StubReply::with(200, config_json).header("ETag", ""), "[]"},
        {StubReply::with(200, config_json), "none"},
        {StubReply::with(200, config_json).header("ETag", "\"caf\u00e9\""), "none"},
    };
    for (const auto& c : received) {
        stub->set_script({c.reply});
        EXPECT_EQ(fetch_text(fetch_config(link(), stub->url(), "tok-1", std::nullopt)),
                  "changed Studio Rossi etag " + c.expected);
    }

    struct Sent {
        // What the caller remembered from an earlier reply; it may hold text that cannot go into a
        // header.
        std::optional<std::string> remembered;
        std::optional<std::string> header;  // If-None-Match as the portal got it
    };
    // An unusable tag does not fail the fetch: the request goes out without If-None-Match, as if
    // nothing were remembered. The empty tag is sent as an empty header, so it differs from
    // std::nullopt.
    const Sent sent[] = {
        {"\"v1\"", "\"v1\""},
        {"W/\"a\tb\"", "W/\"a\tb\""},
        {"", ""},
        {std::nullopt, std::nullopt},
        {"\"v1\"\r\nX-Evil: 1", std::nullopt},
        {"\"caf\xc3\xa9\"", std::nullopt},
    };
    // This single reply answers every request of the loop.
    stub->set_script({StubReply::with(304)});
    for (const auto& c : sent) {
        // The log already holds the requests of the first half, so the count is compared with the
        // one before the call, and back() is this case's request.
        const auto before = stub->requests().size();
        EXPECT_EQ(fetch_text(fetch_config(link(), stub->url(), "tok-1", c.remembered)), "not modified");
        const auto log = stub->requests();
        ASSERT_EQ(log.size(), before + 1);
        const auto& headers = log.back()["headers"];
        EXPECT_FALSE(headers.contains("x-evil"));
        if (c.header) {
            // The fallback "(none)" turns a missing header into a readable mismatch.
            EXPECT_EQ(headers.value("if-none-match", "(none)"), *c.header);
        } else {
            EXPECT_FALSE(headers.contains("if-none-match"));
        }
    }
}

TEST_F(PortalRequests, TokenThatCannotGoIntoAHeaderIsNeverSent) {
    auto stub = this->stub({StubReply::with(304)});
    // Each token is empty or holds a blank or control character. The fetch reports it like a reply
    // without a token; deactivate_request returns nothing, so for it the stub's empty log is the
    // proof.
    for (const std::string token : {"", "tok\r\nX-Evil: 1", "tok 1", "tok\t1"}) {
        EXPECT_EQ(fetch_text(fetch_config(link(), stub->url(), token, std::nullopt)),
                  "risposta del server di attivazione non valida: manca device_token");
        deactivate_request(link(), stub->url(), token);
    }
    EXPECT_TRUE(stub->requests().empty());
}

TEST_F(PortalRequests, DeactivationNoticeIsBestEffortAndBounded) {
    // The 500 is there to be ignored: the notice gives its caller no result, and the log shows
    // that it was sent.
    auto stub = this->stub({StubReply::with(500, "no")});
    deactivate_request(link(), stub->url() + "/", "tok-1");
    deactivate_request(link(), "http://portale.example.it", "tok-1");  // refused address: nothing sent
    auto log = stub->requests();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/v1/deactivate");
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer tok-1");
    EXPECT_EQ(log[0]["body"], "");

    stub->set_script({StubReply::with(200).after(20)});
    const auto start = std::chrono::steady_clock::now();
    // The ordinary time-out stays at 10 s and the notice's is 300 ms, so ending within 5 s shows
    // that the second one was applied.
    deactivate_request(PortalLink{test_ca(), 10s, 300ms}, stub->url(), "tok-1");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the notice has its own, shorter time-out";
}

}  // namespace
}  // namespace solvani
