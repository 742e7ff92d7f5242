// Activation, refresh, revocation and deactivation against the loopback
// portal: what each leaves in provisioning.json, the credential store, the
// accounts and the contacts.

#include "portal/provisioning.hpp"

#include <gtest/gtest.h>

#include "account/account_store.hpp"
#include "contacts/contact_store.hpp"
#include "portal_fixture.hpp"
#include "portal_stub_fixture.hpp"
#include "test_support/files.hpp"
#include "text/unix_time.hpp"

namespace solvani {
namespace {

// `refresh_member` is pasted just before the closing brace, so a non-empty value has to bring its
// own leading comma, as in `,"refresh_secs":60`. Left empty, the member is absent altogether. The
// single extension is what later shows up as the one contact of the pbx source.
std::string config_json(const std::string& refresh_member = "") {
    return R"({"tenant":{"name":"Studio Rossi"},"account":{"display_name":"Anna","username":"201",)"
           R"("domain":"pbx.example","password":"segreto","pbx":true},)"
           R"("extensions":[{"name":"Sara","number":"205"}])" +
           refresh_member + "}";
}

// The answer to an activation wraps the configuration together with the token, while a refresh is
// answered with the bare `config_json`. The token is pasted in unescaped, so it must need no JSON
// escaping.
std::string activation_json(const std::string& token, const std::string& refresh_member = "") {
    return R"({"device_token":")" + token + R"(","config":)" + config_json(refresh_member) + "}";
}

// Fills the account list to its limit, with ids 00000000 to 00000007, so that the portal's account
// would be the ninth and applying a configuration fails.
std::vector<AccountEntry> eight_own_accounts() {
    std::vector<AccountEntry> out;
    for (int i = 0; i < 8; ++i) out.push_back(make_account("0000000" + std::to_string(i), "u" + std::to_string(i), "x.example"));
    return out;
}

class Provisioning : public PortalStubTest {
protected:
    // An activated PC as an earlier activation left it.
    static void activated(PortalFixture& f, const std::string& server, std::optional<std::string> token = "tok-1") {
        // The times lie far in the past, so a check recorded by the test itself stands out from
        // the 1000 written here.
        ProvState state;
        state.server = server;
        state.tenant = "Studio Rossi";
        state.etag = "\"v1\"";
        state.activated_at = 1000;
        state.last_check = 1000;
        state.refresh_secs = 3600;
        // A failed assertion returns from this helper only; the calling test goes on.
        ASSERT_TRUE(save_prov_state(f.portal.state_path(), state));
        // Passing an empty optional gives a PC whose state file says activated but whose
        // credential store holds no token.
        if (token) {
            ASSERT_TRUE(store_device_token(*f.credentials, *token));
        }
    }
};

TEST_F(Provisioning, ActivationStoresTheStateWithItsInterval) {
    struct Case {
        std::string refresh_member;
        std::uint64_t stored;
    };
    // An interval of 60 is raised to the floor of 300, a missing one becomes 3600, and 900 is
    // stored as sent.
    const Case cases[] = {{R"(,"refresh_secs":60)", 300}, {"", 3600}, {R"(,"refresh_secs":900)", 900}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        PortalFixture f(test_ca());
        // `this->` is needed: the new variable already hides the method of the same name inside
        // its own initializer.
        auto stub = this->stub({StubReply::with(201, activation_json("tok-1", c.refresh_member))});
        // An address of blanks alone is refused and emits nothing: the events compared at the end
        // are those of the second call only.
        EXPECT_EQ(activate_device(f.portal, " \t ", "ABC-123"),
                  std::unexpected(std::string("Indica l'indirizzo del server di attivazione")));
        // Taken before the call, so that the activation time can be bracketed between two clock
        // readings without fixing the clock.
        const std::uint64_t before = unix_now_secs();
        // The surrounding spaces and both trailing slashes are dropped, which the comparison of
        // the stored server with the plain url shows. A code with a space and small letters is
        // accepted too.
        EXPECT_EQ(activate_device(f.portal, " " + stub->url() + "// ", "ab c-123"), "Studio Rossi");
        const auto state = f.state();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->server, stub->url());
        EXPECT_EQ(state->tenant, "Studio Rossi");
        EXPECT_EQ(state->etag, std::nullopt);
        EXPECT_GE(state->activated_at, before);
        EXPECT_LE(state->activated_at, unix_now_secs());
        EXPECT_EQ(state->last_check, state->activated_at);
        EXPECT_EQ(state->last_error, std::nullopt);
        EXPECT_EQ(state->refresh_secs, c.stored);
        EXPECT_EQ(f.token(), "tok-1");
        // The portal's account has a fixed id and becomes the default as soon as it is applied.
        EXPECT_EQ(f.stored_accounts().default_id, "portale");
        EXPECT_EQ(f.portal_host.taken(),
                  (std::vector<std::string>{"contacts-updated", R"(provisioning-changed {"revoked":false})"}));
    }
}

// An activation whose configuration cannot be applied leaves the PC as it
// was: activated with its earlier token, or not activated at all.
TEST_F(Provisioning, AFailedApplyKeepsTheEarlierActivation) {
    // This one reply answers both activations below. Its token differs from the earlier tok-1, so
    // storing it before the configuration is applied would show.
    auto stub = this->stub({StubReply::with(200, activation_json("tok-2"))});
    {
        PortalFixture f(test_ca());
        activated(f, stub->url());
        f.store_accounts(eight_own_accounts());
        // Compared as raw text, so even a rewrite that changed only a time would be noticed.
        const std::string state = slurp(f.portal.state_path());
        EXPECT_EQ(activate_device(f.portal, stub->url(), "ABC-123"), std::unexpected(std::string("Al massimo 8 account")));
        EXPECT_EQ(f.token(), "tok-1");
        EXPECT_EQ(slurp(f.portal.state_path()), state);
    }
    {
        PortalFixture f(test_ca());
        f.store_accounts(eight_own_accounts());
        EXPECT_EQ(activate_device(f.portal, stub->url(), "ABC-123"), std::unexpected(std::string("Al massimo 8 account")));
        EXPECT_EQ(f.token(), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(f.portal.state_path()));
    }
    // Both attempts reached the portal: the limit is hit when the answer is applied, not before
    // sending.
    EXPECT_EQ(stub->requests().size(), 2U);
}

// Refreshes the page's status table does not show through the host: each
// starts from an activated PC whose last check failed.
TEST_F(Provisioning, RefreshOutcomesThatSendNothingOrFailTheApply) {
    auto stub = this->stub();
    const std::string refused = "L'indirizzo del server di attivazione deve iniziare con https://";
    struct Case {
        const char* what;
        bool activated;
        bool token;
        std::string server;  // empty: the stub's
        StubReply reply;
        bool eight_accounts;
        std::string error;       // empty: success
        bool state_written;      // last_check and last_error recorded
        std::size_t requests;
    };
    // A PC that is not activated counts as a success with nothing to do. In the refused address,
    // `localhost:80` stands before the `@` and is therefore user information; the host is
    // evil.example.
    const Case cases[] = {
        {"not activated", false, true, "", StubReply::with(200, config_json()), false, "", false, 0},
        {"no token", true, false, "", StubReply::with(200, config_json()), false,
         "Manca il token di questo PC nel portachiavi: va riattivato", false, 0},
        {"stored address refused", true, true, "http://localhost:80@evil.example", StubReply::with(200, config_json()),
         false, refused, true, 0},
        {"apply fails", true, true, "", StubReply::with(200, config_json()).header("ETag", "\"v2\""), true,
         "Al massimo 8 account", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PortalFixture f(test_ca());
        stub->set_script({c.reply});
        // The stub and its request log are shared by all cases, so each case counts only what it
        // added.
        const std::size_t sent_before = stub->requests().size();
        // The empty optional gives both branches a common type and overrides the helper's default
        // token. `token` has no effect in a case that is not activated.
        if (c.activated) activated(f, c.server.empty() ? stub->url() : c.server, c.token ? "tok-1" : std::optional<std::string>());
        if (c.eight_accounts) f.store_accounts(eight_own_accounts());
        const std::string accounts = slurp(f.accounts_path);
        const std::string before = slurp(f.portal.state_path());
        const std::uint64_t start = unix_now_secs();

        auto refreshed = provisioning_refresh_body(f.portal);
        EXPECT_EQ(refreshed ? "" : refreshed.error(), c.error);
        EXPECT_EQ(stub->requests().size() - sent_before, c.requests);
        EXPECT_EQ(slurp(f.accounts_path), accounts);
        if (!c.activated) {
            EXPECT_FALSE(std::filesystem::exists(f.portal.state_path()));
        } else if (!c.state_written) {
            // Without a token not even the check time is recorded.
            EXPECT_EQ(slurp(f.portal.state_path()), before);
        } else {
            const auto state = f.state();
            ASSERT_TRUE(state);
            // A missing time reads as 0 and fails the comparison.
            EXPECT_GE(state->last_check.value_or(0), start);
            EXPECT_EQ(state->last_error, c.error);
            // The reply carried "v2". Storing that tag would pair it with a configuration that was
            // never applied.
            EXPECT_EQ(state->etag, "\"v1\"");
            EXPECT_EQ(state->refresh_secs, 3600U);
        }
        EXPECT_EQ(f.portal_host.taken(), std::vector<std::string>{});
    }
}

TEST_F(Provisioning, RevocationByGoneRemovesWhatThePortalBrought) {
    auto stub = this->stub({StubReply::with(200, activation_json("tok-1")), StubReply::with(410)});
    PortalFixture f(test_ca());
    const AccountEntry own = make_account("0000000b", "100", "casa.example");
    f.store_accounts({own});
    ASSERT_TRUE(activate_device(f.portal, stub->url(), "ABC-123"));
    // The portal's entry stands ahead of the user's own. Its config is copied now because the
    // password lookup after the revocation still needs it, when the entry is gone from the list.
    const AccountConfig managed = f.stored_accounts().list.at(0).config;
    ASSERT_EQ(read_password(*f.credentials, managed).value(), "segreto");
    ASSERT_EQ(f.contacts_of(contact_source_pbx).size(), 1U);

    // A revocation is reported as an error, although the clean-up checked below has been carried
    // out.
    EXPECT_EQ(provisioning_refresh_body(f.portal), std::unexpected(std::string("questo PC è stato disattivato dal portale")));
    EXPECT_FALSE(std::filesystem::exists(f.portal.state_path()));
    EXPECT_EQ(f.token(), std::nullopt);
    EXPECT_EQ(f.stored_accounts(), (Accounts{{own}, own.id}));
    // The lookup itself succeeds and finds no password, which is different from a failed read.
    EXPECT_EQ(read_password(*f.credentials, managed).value(), std::nullopt);
    EXPECT_TRUE(f.contacts_of(contact_source_pbx).empty());
    EXPECT_EQ(f.portal_host.taken(),
              (std::vector<std::string>{"contacts-updated", R"(provisioning-changed {"revoked":false})",
                                        "contacts-updated", R"(provisioning-changed {"revoked":true})"}));
    EXPECT_FALSE(provisioning_status(f.portal).managed);
}

TEST_F(Provisioning, DeactivationPassesTheDefaultOnAndTellsThePortal) {
    struct Case {
        const char* what;
        std::vector<AccountEntry> own;
        bool token_kept;
        std::optional<std::string> default_after;
        std::size_t notices;
    };
    // The default passes to the user's own entry if there is one, otherwise to none. Without a
    // token the portal is not told, but the local clean-up is the same.
    const Case cases[] = {
        {"another entry", {make_account("0000000b", "100", "casa.example")}, true, "0000000b", 1},
        {"no other entry", {}, true, std::nullopt, 1},
        {"no token: nothing sent", {}, false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PortalFixture f(test_ca());
        auto stub = this->stub({StubReply::with(200, activation_json("tok-1")), StubReply::with(204)});
        if (!c.own.empty()) f.store_accounts(c.own);
        ASSERT_TRUE(activate_device(f.portal, stub->url(), "ABC-123"));
        ASSERT_EQ(f.stored_accounts().default_id, "portale");
        if (!c.token_kept) delete_device_token(*f.credentials);

        deactivate_device(f.portal);
        const auto log = stub->requests();
        // The first request is the activation's own.
        ASSERT_EQ(log.size(), 1 + c.notices);
        if (c.notices == 1) {
            EXPECT_EQ(log.back()["method"], "POST");
            EXPECT_EQ(log.back()["path"], "/v1/deactivate");
            // The notice still bears the token that is gone from the store afterwards, so it has
            // to be read before it is deleted.
            EXPECT_EQ(log.back()["headers"]["authorization"], "Bearer tok-1");
        }
        EXPECT_FALSE(std::filesystem::exists(f.portal.state_path()));
        EXPECT_EQ(f.token(), std::nullopt);
        EXPECT_EQ(f.stored_accounts(), (Accounts{c.own, c.default_after}));
        EXPECT_TRUE(f.contacts_of(contact_source_pbx).empty());
        // Activation ended with `provisioning-changed`, so this last event comes from the
        // deactivation, which sends no `provisioning-changed` after it.
        EXPECT_EQ(f.portal_host.taken().back(), "contacts-updated");
    }
}

}  // namespace
}  // namespace solvani
