// The provisioning portal through solvani-headless: a loopback TLS portal
// signed by a test CA, the stand-in engine, and what reaches the files, the
// engine and the page.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "headless_phone.hpp"
#include "portal/provisioning_records.hpp"
#include "test_support/environment.hpp"
#include "test_support/test_certs.hpp"
#include "test_support/tls_stub.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Distinctive strings, so that a search through the data folder and the host's output hits them
// only if the secret itself is there.
const std::string kToken = "TOK-segreto-4711";
const std::string kPassword = "Pass-segreta-0815";
// What follows the colon depends on the cause, so tests either append it, as with "il server ha
// risposto 500", or compare just the beginning.
const std::string kUnreachable = "server di attivazione non raggiungibile: ";
const std::string kContactsUpdated = R"({"event":"contacts-updated","payload":null})";
const std::string kApplied = R"({"event":"provisioning-changed","payload":{"revoked":false}})";
const std::string kRevoked = R"({"event":"provisioning-changed","payload":{"revoked":true}})";
// Compared as a whole reply, so the order of the fields and the nulls count too.
const std::string kNotManaged =
    R"(ok {"managed":false,"tenant":"","server":"","last_check":null,"last_error":null,"default_server":null})";

// Only the display name varies, which lets a later configuration be told from the first in the
// account list. The argument goes into the JSON text as it is, so it must already be escaped. The
// one extension is what list_contacts later shows.
std::string config_json(const std::string& display = "Anna") {
    return R"({"tenant":{"name":"Studio Rossi"},"account":{"display_name":")" + display +
           R"(","username":"201","domain":"pbx.example","password":")" + kPassword +
           R"(","pbx":true},"extensions":[{"name":"Sara","number":"205"}]})";
}

// The token is inserted raw, so a caller can put JSON escapes into it; the CR LF case below
// depends on that.
std::string activation_json(const std::string& token = kToken) {
    return R"({"device_token":")" + token + R"(","config":)" + config_json() + "}";
}

std::string activate_args(const std::string& server, const std::string& code = "ABC-123") {
    return nlohmann::json{{"server", server}, {"code", code}}.dump();
}

// The reply value of an "ok …" call, parsed.
nlohmann::json ok_value(const std::string& reply) {
    // EXPECT rather than ASSERT, because a gtest ASSERT can only leave a function that returns
    // void. Any reply without "ok " gives a null value.
    EXPECT_TRUE(reply.starts_with("ok ")) << reply;
    return reply.starts_with("ok ") ? nlohmann::json::parse(reply.substr(3)) : nlohmann::json();
}

// Each test makes its own portal and phone, so scripts, request logs and data folders are not
// shared. The certificates and the device name last for the whole suite.
class HeadlessPortal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = std::make_unique<TestCerts>();
        // Set in the test process before a host starts, because the child inherits its environment
        // from here.
        set_env("COMPUTERNAME", "PC-PROVA");  // the device name the activation sends
    }
    static void TearDownTestSuite() {
        unset_env("COMPUTERNAME");
        certs_.reset();
    }

    // The replies follow the order of the script, so a test's requests must come in that order
    // too. With wrong_name the stub serves the certificate that a host must refuse even when it
    // was given the test CA.
    static std::unique_ptr<TlsStub> stub(std::vector<StubReply> script, bool wrong_name = false) {
        return std::make_unique<TlsStub>(
            std::move(script), wrong_name ? TlsStub::Serve::tls(certs_->wrong_name_cert(), certs_->wrong_name_key())
                                          : TlsStub::Serve::tls(certs_->localhost_cert(), certs_->localhost_key()));
    }
    // The host's options: the test CA, and a loop that stays out of the way
    // unless a test times it.
    static std::vector<std::string> options(const std::string& loop = "3600000,3600000",
                                            std::vector<std::string> more = {}) {
        // The loop value is the delay of the first pass and then the interval, in milliseconds:
        // "4000,3600000" passes after four seconds and then hourly. The default keeps both at an
        // hour, so no background request uses up a scripted reply.
        std::vector<std::string> out{"--test-ca", certs_->ca().string(), "--refresh-loop", loop};
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }
    // Reads the file anew at each call, so two calls in one expression may see different states
    // while the host is writing. Without a stored state the result is empty, which is why waiting
    // conditions test it before reaching into it.
    static std::optional<ProvState> state_of(const HeadlessPhone& phone) {
        return load_prov_state(phone.data() / "provisioning.json");
    }

private:
    static inline std::unique_ptr<TestCerts> certs_;
};

TEST_F(HeadlessPortal, OnlyTheTestCaAndTheRightNameAreTrusted) {
    auto right = stub({StubReply::with(200, activation_json())});
    auto wrong = stub({StubReply::with(200, activation_json())}, true);
    {
        // Started without --test-ca: the same portal that is accepted further down must fail here,
        // which shows that the option alone makes the difference.
        HeadlessPhone product_anchors;
        product_anchors.start({}, {"--refresh-loop", "3600000,3600000"});
        const std::string r = product_anchors.call("activate_device", activate_args(right->url()));
        EXPECT_TRUE(r.starts_with("err \"" + kUnreachable)) << r;
    }
    HeadlessPhone phone;
    phone.start({}, options());
    const std::string r = phone.call("activate_device", activate_args(wrong->url()));
    EXPECT_TRUE(r.starts_with("err \"" + kUnreachable)) << r;
    // The refusal comes in the TLS handshake, before any HTTP request, so the activation code
    // never left the host.
    EXPECT_TRUE(right->requests().empty());
    EXPECT_TRUE(wrong->requests().empty());

    EXPECT_EQ(phone.call("activate_device", activate_args(right->url("localhost"))), R"(ok "Studio Rossi")");
    EXPECT_EQ(phone.call("activate_device", activate_args(right->url())), R"(ok "Studio Rossi")");
    // Two successes and two requests: the refused attempt at this portal added none.
    EXPECT_EQ(right->requests().size(), 2U);
}

// Activation with a typed address and code, then a deactivation whose notice
// finds no portal.
TEST_F(HeadlessPortal, ActivationReachesFilesEngineAndPageAndDeactivationUndoesIt) {
    auto portal = stub({StubReply::with(200, activation_json())});
    HeadlessPhone phone;
    // An account of the user's own, to show that the activation puts the managed one before it and
    // takes over the default, and that the deactivation gives the default back.
    phone.store_accounts({account("0000000b", "Casa", "100", "casa.example")});
    phone.start({}, options());

    // Both arguments are untidy on purpose. The blanks and the trailing slashes must be gone from
    // the stored server, and "ab c-123" must reach the portal as "ABC-123".
    EXPECT_EQ(phone.call("activate_device", activate_args(" " + portal->url() + "// ", "ab c-123")),
              R"(ok "Studio Rossi")");
    const auto log = portal->requests();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/v1/activate");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json; charset=utf-8");
    // An exact comparison of the body, so a new program version has to be entered here as well.
    EXPECT_EQ(log[0]["body"], R"({"code":"ABC-123","device":{"app_version":"0.6.3","name":"PC-PROVA","os":"windows"}})");

    const nlohmann::json accounts = ok_value(phone.call("get_accounts"));
    ASSERT_EQ(accounts["accounts"].size(), 2U);
    EXPECT_EQ(accounts["accounts"][0]["id"], "portale");
    EXPECT_EQ(accounts["accounts"][0]["managed"], true);
    EXPECT_EQ(accounts["accounts"][0]["is_default"], true);
    EXPECT_EQ(accounts["accounts"][0]["has_password"], true);
    EXPECT_EQ(accounts["default"], "portale");
    const auto state = state_of(phone);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->server, portal->url());
    // The journal lies below the data folder, so the password masked as *** also matters to the
    // search for secrets at the end of this test.
    EXPECT_TRUE(phone.journal_has(
        R"(lvua {"line":"\"Anna\" <sip:201@pbx.example;transport=udp>;regint=300;audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual","password":"***"})"))
        << phone.journal();
    EXPECT_TRUE(phone.await(kContactsUpdated));
    EXPECT_TRUE(phone.await(kApplied));
    const nlohmann::json status = ok_value(phone.call("provisioning_status"));
    EXPECT_EQ(status["managed"], true);
    EXPECT_EQ(status["tenant"], "Studio Rossi");
    EXPECT_EQ(status["server"], portal->url());
    const std::string contacts = phone.call("list_contacts");
    EXPECT_NE(contacts.find(R"("name":"Sara")"), std::string::npos) << contacts;

    // With the portal gone the notice of the deactivation cannot be delivered. The local undo must
    // succeed all the same, and the caller must not wait long for it.
    portal->stop();
    const auto asked = Clock::now();
    EXPECT_EQ(phone.call("deactivate_device"), "ok null");
    EXPECT_LT(Clock::now() - asked, 6s);
    EXPECT_FALSE(std::filesystem::exists(phone.data() / "provisioning.json"));
    EXPECT_EQ(phone.call("provisioning_status"), kNotManaged);
    const nlohmann::json after = ok_value(phone.call("get_accounts"));
    ASSERT_EQ(after["accounts"].size(), 1U);
    EXPECT_EQ(after["accounts"][0]["id"], "0000000b");
    EXPECT_EQ(after["default"], "0000000b");
    EXPECT_TRUE(phone.journal_has("uadel sip:201@pbx.example"));
    EXPECT_EQ(phone.call("list_contacts"), "ok []");
    EXPECT_EQ(phone.call("provisioning_refresh"), "ok null") << "nothing left to refresh";

    // Searched after the deactivation, when provisioning.json is gone: the account files, the
    // engine's journal and whatever else stayed behind must be free of both secrets, and so must
    // the output lines read so far.
    for (const std::string& secret : {kToken, kPassword}) {
        EXPECT_EQ(files_holding(phone.data(), secret), Lines{}) << secret;
        for (const auto& out : phone.output()) EXPECT_EQ(out.find(secret), std::string::npos) << out;
    }
}

// An exchange under way never holds the exit up: a portal that drips its
// reply a byte a second, well within the request's time-out, is left at quit.
TEST_F(HeadlessPortal, QuitDuringAnActivationEndsWithinFourSeconds) {
    // The body is well over a hundred bytes, so at this pace it cannot be complete within the four
    // seconds allowed below. The time-out of 60000 ms cannot end the exchange in that time either.
    auto portal = stub({StubReply::with(200, activation_json()).dripping(1)});
    HeadlessPhone phone;
    phone.start({}, options("3600000,3600000", {"--portal-timeout", "60000"}));
    const int activation = phone.send("activate_device", activate_args(portal->url()));
    // Quit is sent only once the portal has the request; sent earlier, it might arrive before the
    // exchange began and prove nothing.
    ASSERT_TRUE(eventually([&] { return !portal->requests().empty(); }));
    // The id is a string, so the reply to it cannot be taken for that of a numbered request.
    phone.host().send(R"({"id":"quit","harness":"quit"})");
    EXPECT_EQ(phone.host().wait_exit_within(4s), 0);
    // The activation answered before the end, as a failure.
    const std::string reply = fmt::format(R"({{"id":{},"err":)", activation);
    // The wait for the exit has read the output to its end, so this count is final: one reply,
    // neither lost nor given twice.
    EXPECT_EQ(std::ranges::count_if(phone.output(), [&](const std::string& l) { return l.starts_with(reply); }), 1);
}

// The loop's first pass refreshes although the activation just checked;
// then the page's refreshes walk through the statuses to a revocation.
TEST_F(HeadlessPortal, TheLoopRefreshesAtStartThenEntityTagsErrorsAndRevocation) {
    const std::string applied_again = config_json("Anna Neri");
    // In order: the activation, the loop's first pass with a new name and an entity tag, then
    // three refreshes asked for by the page, answered 500, 304 and 401.
    auto portal = stub({StubReply::with(200, activation_json()), StubReply::with(200, applied_again).header("ETag", "\"v1\""),
                        StubReply::with(500), StubReply::with(304), StubReply::with(401)});
    HeadlessPhone phone;
    const auto started = Clock::now();
    phone.start({}, options("4000,3600000"));
    EXPECT_EQ(phone.call("activate_device", activate_args(portal->url())), R"(ok "Studio Rossi")");
    // A first pass before the activation would find nothing to refresh, and the next one is an
    // hour away. Stopping here gives the real reason instead of a time-out further down.
    ASSERT_LT(Clock::now() - started, 4s) << "the activation came after the loop's first pass";

    // The portal logs the request before the host has applied the reply, so the count alone would
    // be too early; the stored tag shows that the new state has been written.
    ASSERT_TRUE(eventually([&] { return portal->requests().size() == 2 && state_of(phone) && state_of(phone)->etag; }, 15s));
    EXPECT_EQ(portal->requests()[1]["path"], "/v1/config");
    EXPECT_EQ(portal->requests()[1]["headers"]["authorization"], "Bearer " + kToken);
    // The activation's reply carried no ETag, so there is none to send yet.
    EXPECT_FALSE(portal->requests()[1]["headers"].contains("if-none-match"));
    EXPECT_EQ(state_of(phone)->etag, "\"v1\"");
    // One event from the activation and one from the refresh; await also counts lines that were
    // read earlier.
    EXPECT_TRUE(phone.await(kApplied, 2));

    const std::string failed = kUnreachable + "il server ha risposto 500";
    EXPECT_EQ(phone.call("provisioning_refresh"), "err \"" + failed + "\"");
    EXPECT_EQ(state_of(phone)->last_error, failed);
    EXPECT_EQ(phone.call("provisioning_refresh"), "ok null");
    // Indexes 2 and 3 are the requests answered 500 and 304. Both carry the tag, so the failure in
    // between did not drop it.
    for (std::size_t i : {2U, 3U}) EXPECT_EQ(portal->requests()[i]["headers"]["if-none-match"], "\"v1\"");
    // A 304 counts as a successful check: it clears the error left by the 500 and keeps the tag.
    const auto after_304 = state_of(phone);
    EXPECT_EQ(after_304->last_error, std::nullopt);
    EXPECT_EQ(after_304->etag, "\"v1\"");

    EXPECT_EQ(phone.call("provisioning_refresh"), R"(err "questo PC è stato disattivato dal portale")");
    EXPECT_TRUE(phone.await(kRevoked));
    // At least one each for the activation, the applied refresh and the revocation, which empties
    // the contacts.
    EXPECT_GE(std::ranges::count(phone.output(), kContactsUpdated), 3);
    EXPECT_FALSE(std::filesystem::exists(phone.data() / "provisioning.json"));
    EXPECT_EQ(phone.call("get_accounts"), R"(ok {"accounts":[],"default":null,"max":8})");
    EXPECT_TRUE(phone.journal_has("uadel sip:201@pbx.example"));
    EXPECT_EQ(phone.call("list_contacts"), "ok []");
    EXPECT_EQ(phone.call("provisioning_status"), kNotManaged);
}

TEST_F(HeadlessPortal, RefusedAddressesAndBadRepliesFailWithTheirTexts) {
    // A placeholder: each case sets its own script before it calls.
    auto portal = stub({StubReply::with(200)});
    HeadlessPhone phone;
    phone.start({}, options("3600000,3600000", {"--portal-timeout", "2500"}));
    const std::string invalid = "risposta del server di attivazione non valida: ";
    struct Case {
        const char* what;
        std::string server;  // empty: the portal's
        StubReply reply;
        std::string error;  // the reply's text begins with it
        std::size_t requests;
    };
    // In the first address "localhost:80" is only the user part and the host is evil.example; it
    // must be refused before any request. The redirect counts one request because it is not
    // followed. 11 MiB is 11534336 bytes, above the limit of 10485760. The doubled backslashes
    // leave JSON escapes in the body, so the parsed token holds a real CR LF, which must not get
    // into a request header.
    const Case cases[] = {
        {"user part before the host", "http://localhost:80@evil.example", StubReply::with(200, activation_json()),
         "L'indirizzo del server di attivazione deve iniziare con https://", 0},
        {"redirect", "", StubReply::with(302).header("Location", portal->url() + "/altrove"),
         kUnreachable + "il server ha risposto 302", 1},
        {"11 MiB", "", StubReply::with(200).bytes(11 * 1024 * 1024), invalid + "reply body longer than 10485760 bytes", 1},
        {"token with CR LF", "", StubReply::with(200, activation_json("abc\\r\\nX-Evil: 1")), invalid + "manca device_token",
         1},
        {"slow portal", "", StubReply::with(200, activation_json()).after(6), kUnreachable + "Operation timed out", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        portal->set_script({c.reply});
        // The log grows over all the cases, so each case counts from where it began.
        const std::size_t before = portal->requests().size();
        const std::string r = phone.call("activate_device", activate_args(c.server.empty() ? portal->url() : c.server));
        EXPECT_TRUE(r.starts_with("err \"" + c.error)) << r;
        EXPECT_EQ(portal->requests().size() - before, c.requests);
    }
    // No request for /altrove either, so the redirect's target was never asked for.
    for (const auto& request : portal->requests()) EXPECT_EQ(request["path"], "/v1/activate");
    EXPECT_FALSE(std::filesystem::exists(phone.data() / "provisioning.json"));
    EXPECT_EQ(phone.call("provisioning_status"), kNotManaged);
}

// A re-activation whose account would be the ninth: the refresh still
// carries the earlier activation's token.
TEST_F(HeadlessPortal, AFailedReactivationKeepsTheEarlierToken) {
    auto portal = stub({StubReply::with(200, activation_json("tok-1")), StubReply::with(200, activation_json("tok-2")),
                        StubReply::with(304)});
    HeadlessPhone phone;
    phone.start({}, options());
    EXPECT_EQ(phone.call("activate_device", activate_args(portal->url())), R"(ok "Studio Rossi")");
    // The list as a restore from before the activation would leave it: eight
    // entries of the user's own.
    std::vector<AccountEntry> eight;
    // Written straight to the file under the running host, with the ids 00000000 to 00000007. The
    // managed account is no longer in the list, so the next activation has to add a ninth.
    for (int i = 0; i < 8; ++i) eight.push_back(account("0000000" + std::to_string(i), "", "u" + std::to_string(i), "x.example"));
    phone.store_accounts(eight);

    EXPECT_EQ(phone.call("activate_device", activate_args(portal->url())), R"(err "Al massimo 8 account")");
    EXPECT_EQ(phone.call("provisioning_refresh"), "ok null");
    const auto log = portal->requests();
    // Two activations and one refresh: the second activation did reach the portal and was given
    // tok-2, and failed only when the account was to be stored.
    ASSERT_EQ(log.size(), 3U);
    EXPECT_EQ(log[2]["headers"]["authorization"], "Bearer tok-1");
}

// A background apply and an account save at about the same moment: each
// writes the whole list, and neither overwrites the other's change.
TEST_F(HeadlessPortal, ASaveRacingABackgroundApplyLosesNeither) {
    auto portal = stub({StubReply::with(200, activation_json()), StubReply::with(200, config_json("Anna Neri"))});
    HeadlessPhone phone;
    // A pass every 100 ms, so that one falls close to the save below.
    phone.start({}, options("0,100"));
    EXPECT_EQ(phone.call("activate_device", activate_args(portal->url())), R"(ok "Studio Rossi")");
    // A state without a last check is due at the loop's next pass.
    auto state = state_of(phone);
    ASSERT_TRUE(state);
    // The activation has just set the last check, which would keep the loop from asking again.
    // Clearing it also makes its return a sign that the refresh is done.
    state->last_check.reset();
    ASSERT_TRUE(save_prov_state(phone.data() / "provisioning.json", *state));
    const std::string saved = phone.call(
        "save_account",
        R"({"id":null,"label":"Casa","enabled":true,"password":null,"account":{"display_name":"","username":"100","domain":"casa.example"}})");
    EXPECT_TRUE(saved.starts_with("ok \"")) << saved;

    ASSERT_TRUE(eventually([&] { return state_of(phone) && state_of(phone)->last_check; }, 15s));
    // The activation and a single refresh: once the last check is set again, the frequent passes
    // leave the portal alone.
    EXPECT_EQ(portal->requests().size(), 2U);
    const nlohmann::json accounts = ok_value(phone.call("get_accounts"));
    ASSERT_EQ(accounts["accounts"].size(), 2U);
    // The new name comes from the background apply and the second entry from the save; a stale
    // list written by either side would lack one of them.
    EXPECT_EQ(accounts["accounts"][0]["display_name"], "Anna Neri");
    EXPECT_EQ(accounts["accounts"][1]["label"], "Casa");
}

}  // namespace
}  // namespace solvani
