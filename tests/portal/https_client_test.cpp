/*
 * Checks https_exchange against a local stub server that plays scripted replies and logs the
 * requests it receives. A typical test builds a request, runs the exchange, then compares both the
 * outcome and the stub's log. The log matters most where an exchange must fail: the error alone
 * would not show whether something had already been sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "portal/https_client.hpp"
#include "portal_stub_fixture.hpp"
#include "test_support/processes.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

class HttpsClient : public PortalStubTest {};

// The defaults leave a plain request with a 10 s time-out; tests of timing or stopping pass their
// own.
HttpRequest request(HttpMethod method, std::string url, std::vector<HttpHeader> headers = {}, std::string body = {},
                    std::chrono::milliseconds timeout = 10s) {
    HttpRequest r;
    r.method = method;
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.body = std::move(body);
    r.timeout = timeout;
    return r;
}
HttpRequest get(std::string url) { return request(HttpMethod::Get, std::move(url)); }

TEST_F(HttpsClient, PeerIsVerifiedAgainstTheGivenAnchorsOnly) {
    const TrustAnchors product = product_trust_anchors(SOLVANI_PRODUCT_RESOURCES);
    // With an empty set the first case below would still fail, but for lack of roots and not
    // because the test CA is unknown.
    ASSERT_FALSE(product.empty()) << "the build places resources/cacert.pem beside the host";
    const TrustAnchors none;
    struct Case {
        const char* name;
        // Held by reference, so the anchors must outlive the table.
        const TrustAnchors& anchors;
        bool wrong_name_leaf;
        const char* host;
        bool reaches;
    };
    const Case cases[] = {
        {"product anchors do not know the test CA", product, false, "127.0.0.1", false},
        {"leaf for another name", test_ca(), true, "127.0.0.1", false},
        {"leaf for another name, by name", test_ca(), true, "localhost", false},
        {"no anchors at all", none, false, "127.0.0.1", false},
        {"test CA, by address", test_ca(), false, "127.0.0.1", true},
        {"test CA, by name", test_ca(), false, "localhost", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own stub, since the certificate is fixed when the stub is made and
        // the log has to start empty.
        TlsStub stub({StubReply::with(200, "hello")}, c.wrong_name_leaf
                                              ? TlsStub::Serve::tls(certs().wrong_name_cert(), certs().wrong_name_key())
                                              : TlsStub::Serve::tls(certs().localhost_cert(), certs().localhost_key()));
        auto outcome = https_exchange(get(stub.url(c.host) + "/v1/config"), c.anchors);
        if (c.reaches) {
            ASSERT_TRUE(outcome) << outcome.error().text;
            EXPECT_EQ(outcome->status, 200);
            EXPECT_EQ(outcome->body, "hello");
            EXPECT_EQ(stub.requests().size(), 1U);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().kind, HttpFailure::Kind::Transport);
            EXPECT_FALSE(outcome.error().text.empty());
            EXPECT_TRUE(stub.requests().empty()) << "nothing may reach an unverified peer";
        }
    }
    // The text names the missing roots and not a failed connection, though nothing is expected to
    // listen on port 1.
    auto none_text = https_exchange(get("https://127.0.0.1:1/"), none);
    ASSERT_FALSE(none_text);
    EXPECT_EQ(none_text.error().text, "no trusted root certificates");
}

TEST_F(HttpsClient, SendsWhatItIsGivenAndReturnsTheWholeReply) {
    // The odd spelling and the padding are deliberate: names are looked up without regard to case,
    // blanks around a value are trimmed and a tab inside it stays.
    auto stub = this->stub({StubReply::with(503, "{}").header("eTaG", "  W/\"x\ty\"  ").header("X-Other", "1")});
    const HttpRequest post =
        request(HttpMethod::Post, stub->url("localhost") + "/v1/activate",
                {{"Content-Type", "application/json; charset=utf-8"}, {"X-Empty", ""}}, R"({"code":"ABC-123"})");
    auto outcome = https_exchange(post, test_ca());
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->status, 503) << "an error status is a reply, not a failure";
    EXPECT_EQ(outcome->body, "{}");
    EXPECT_EQ(find_header(outcome->headers, "ETAG"), "W/\"x\ty\"");
    EXPECT_EQ(find_header(outcome->headers, "x-other"), "1");
    EXPECT_EQ(find_header(outcome->headers, "location"), std::nullopt);

    // An empty POST carries no content type of libcurl's choosing.
    const HttpRequest notice = request(HttpMethod::Post, stub->url() + "/v1/deactivate");
    // The reply's status does not matter here; what the stub logged for this request is checked
    // below as log[1].
    ASSERT_TRUE(https_exchange(notice, test_ca()));

    const auto log = stub->requests();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/v1/activate");
    EXPECT_EQ(log[0]["body"], R"({"code":"ABC-123"})");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json; charset=utf-8");
    // libcurl drops a header given as "Name:" with nothing after it and needs "Name;" to send an
    // empty one, so this line guards that special form.
    EXPECT_EQ(log[0]["headers"]["x-empty"], "");
    EXPECT_EQ(log[1]["path"], "/v1/deactivate");
    EXPECT_EQ(log[1]["body"], "");
    EXPECT_FALSE(log[1]["headers"].contains("content-type"));
    EXPECT_EQ(log[1]["headers"]["content-length"], "0");
}

TEST_F(HttpsClient, HeadersAreThoseOfTheFinalResponse) {
    // The interim response carries an ETag and the final one does not. Headers gathered across
    // both would pass off "early" as the tag of the final body.
    auto stub = this->stub({StubReply::with(200, "{}").interim_header("ETag", "\"early\"").header("X-Final", "1")});
    auto outcome = https_exchange(get(stub->url()), test_ca());
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->status, 200);
    EXPECT_EQ(find_header(outcome->headers, "x-final"), "1");
    EXPECT_EQ(find_header(outcome->headers, "etag"), std::nullopt) << "an interim response's header is not the reply's";
}

TEST_F(HttpsClient, PlainHttpNeedsNoAnchors) {
    TlsStub stub({StubReply::with(204)}, TlsStub::Serve::plain_http());
    // The same empty anchors make an https address fail, so the demand for roots depends on the
    // scheme.
    auto outcome = https_exchange(get(stub.url("127.0.0.1", "http") + "/v1/config"), TrustAnchors{});
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->status, 204);
}

TEST_F(HttpsClient, RedirectIsReturnedNotFollowed) {
    // The second reply is bait: a client that followed the redirect would return 200 "followed"
    // and leave two requests in the log.
    auto stub = this->stub({StubReply::with(302).header("Location", "/stolen"), StubReply::with(200, "followed")});
    auto outcome = https_exchange(get(stub->url() + "/v1/config"), test_ca());
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome->status, 302);
    const auto log = stub->requests();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["path"], "/v1/config");
}

TEST_F(HttpsClient, BodyIsCappedWhileItArrives) {
    // The limit is 10 * 1024 * 1024 = 10485760 bytes. A body of exactly that size passes, while 11
    // MiB = 11534336 bytes goes over it.
    auto stub = this->stub({StubReply::with(200).bytes(http_body_limit), StubReply::with(201).bytes(11 * 1024 * 1024)});
    auto at_limit = https_exchange(get(stub->url()), test_ca());
    ASSERT_TRUE(at_limit) << at_limit.error().text;
    EXPECT_EQ(at_limit->body.size(), http_body_limit);

    auto over = https_exchange(get(stub->url()), test_ca());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, HttpFailure::Kind::BodyTooLarge);
    // The status travels with the failure, so a caller can still act on it when the body was too
    // large.
    EXPECT_EQ(over.error().status, 201);
    EXPECT_EQ(over.error().text, "reply body longer than 10485760 bytes");
}

TEST_F(HttpsClient, OneTimeOutCoversTheWholeExchange) {
    auto stub = this->stub({StubReply::with(200, "late").after(20)});
    const auto start = std::chrono::steady_clock::now();
    auto outcome = https_exchange(request(HttpMethod::Get, stub->url(), {}, {}, 400ms), test_ca());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, HttpFailure::Kind::Transport);
    // The lower bound shows that the exchange really waited and did not fail at once; the upper
    // one, below the default 10 s, shows that the request's own time-out was used.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5s);
}

// A stop ends the exchange whatever it waits for: asked before, nothing is
// sent; asked while the reply drips in, well within the time-out, the
// exchange fails there.
TEST_F(HttpsClient, AStopEndsTheExchange) {
    auto stub = this->stub({StubReply::with(200, std::string(30, 'x')).dripping(1)});
    std::stop_source before;
    before.request_stop();
    HttpRequest early = get(stub->url());
    early.stop = before.get_token();
    auto refused = https_exchange(early, test_ca());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailure::Kind::Transport);
    EXPECT_TRUE(stub->requests().empty());

    std::stop_source exit;
    HttpRequest slow = request(HttpMethod::Get, stub->url(), {}, {}, 60s);
    slow.stop = exit.get_token();
    // Waiting for the request to appear in the stub's log makes the stop land after sending,
    // unlike the first half. The jthread is declared after the objects its body refers to, so it
    // is joined before they are destroyed.
    std::jthread stopper([&] {
        (void)eventually([&] { return !stub->requests().empty(); });
        exit.request_stop();
    });
    auto outcome = https_exchange(slow, test_ca());
    ASSERT_FALSE(outcome) << outcome->body;
    EXPECT_EQ(outcome.error().kind, HttpFailure::Kind::Transport);
}

TEST_F(HttpsClient, HeaderThatWouldSplitItsLineIsNeverSent) {
    auto stub = this->stub();
    // In order: a line break that would add a second header, a blank in the name, an empty name,
    // and a NUL in the value. The length 3 is needed for the last, as the literal alone would end
    // at the NUL and give the valid value "a".
    for (const HttpHeader& bad : {HttpHeader{"Authorization", "Bearer a\r\nX-Injected: 1"}, HttpHeader{"Bad Name", "v"},
                                  HttpHeader{"", "v"}, HttpHeader{"X", std::string("a\0b", 3)}}) {
        auto outcome = https_exchange(request(HttpMethod::Get, stub->url(), {bad}), test_ca());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().text, "invalid request header");
    }
    EXPECT_TRUE(stub->requests().empty());
}

}  // namespace
}  // namespace solvani
