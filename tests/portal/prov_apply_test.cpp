// The portal's configuration applied to the accounts, the passwords and the
// "pbx" contacts, and the engine and page updates after it.

#include "portal/prov_apply.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "account/account_store.hpp"
#include "contacts/contact_store.hpp"
#include "portal_fixture.hpp"
#include "telephony/account_commands.hpp"
#include "telephony/engine_on_peer.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

// Default-constructed anchors for the fixtures: the tests below hand a ready ProvConfig straight
// to the apply and fetch nothing from a portal.
const TrustAnchors no_anchors;

// Goes through make_account so that the fields not given here get the same defaults as the stored
// entries, which the tests compare whole. The display name is overwritten even when empty, and the
// empty id is dropped with the entry.
AccountConfig sip(std::string user, std::string domain, std::string display = "") {
    AccountConfig c = make_account("", std::move(user), std::move(domain)).config;
    c.display_name = std::move(display);
    return c;
}

// A password of nullopt stands for a portal that sent none, which the apply treats differently
// from a string: the stored password then stays in use.
ProvConfig portal_config(AccountConfig account, std::optional<std::string> password,
                         std::vector<Extension> extensions = {}) {
    ProvConfig c;
    c.tenant.name = "Studio Rossi";
    c.account.config = std::move(account);
    c.account.password = std::move(password);
    c.extensions = std::move(extensions);
    return c;
}

// Serves both as the seed for later applies and as the expected result. The default label and
// enabled flag are what a first apply is expected to produce.
AccountEntry managed_entry(AccountConfig config, std::string label = "", bool enabled = true) {
    return AccountEntry{.id = "portale", .label = std::move(label), .enabled = enabled, .managed = true,
                        .config = std::move(config)};
}

// Two layers: value() unwraps the read itself, so a store that fails breaks the test instead of
// passing for a missing password, and the optional left over is empty when nothing is stored under
// that address.
std::optional<std::string> password_at(PortalFixture& f, const AccountConfig& c) {
    return read_password(*f.credentials, c).value();
}

// Keeps the order of the contacts, so comparing the lines checks the order too. An empty company
// leaves two spaces between the bars, as in "Luca |  | Cellulare 3331234567".
std::vector<std::string> names_and_phones(const std::vector<Contact>& contacts) {
    std::vector<std::string> out;
    for (const auto& c : contacts) {
        std::string line = c.name + " | " + c.company;
        for (const auto& p : c.phones) line += " | " + p.label + " " + p.number;
        out.push_back(line);
    }
    return out;
}

TEST(ApplyProvConfig, FirstApplyTakesTheDuplicatesPlaceAndTheDefault) {
    PortalFixture f(no_anchors);
    AccountEntry duplicate = make_account("0000000a", "Anna", "PBX.Example");
    duplicate.label = "Mio";
    const AccountEntry casa = make_account("0000000b", "100", "casa.example");
    const AccountEntry mobile = make_account("0000000c", "300", "voip.example");
    f.store_accounts({duplicate, casa, mobile}, "0000000b");
    // One contact per source: the apply must replace "Vecchio", which came from the pbx, and leave
    // the local "Luca" alone. A failed ASSERT_TRUE in here leaves only the lambda, and the test
    // goes on.
    f.contacts.with([](ContactStore& s) {
        Contact own;
        own.name = "Luca";
        own.phones = {{"Cellulare", "3331234567"}};
        ASSERT_TRUE(store_contact(s, own));
        Contact old;
        old.name = "Vecchio";
        old.phones = {{"Interno", "299"}};
        ASSERT_TRUE(replace_contacts_of_source(s, contact_source_pbx, {old}));
    });

    // The padded extension must come out trimmed, and the one with a blank name must be called
    // after its number, "Interno 206".
    const ProvConfig config = portal_config(sip("anna", "pbx.example", "Anna"), "pw",
                                            {{" Sara ", " 205 ", " Vendite "}, {" ", "206", ""}});
    auto outcome = apply_prov_config(f.portal, config);
    ASSERT_TRUE(outcome) << outcome.error();
    // The dropped account is reported as it was stored, capitals included, because
    // after_prov_change builds the engine's delete request from that address.
    EXPECT_EQ(outcome->removed, std::vector<AccountConfig>{duplicate.config});
    EXPECT_FALSE(outcome->previous);
    EXPECT_TRUE(outcome->changed);

    const Accounts stored = f.stored_accounts();
    EXPECT_EQ(stored.list, (std::vector<AccountEntry>{managed_entry(config.account.config), casa, mobile}));
    // The default was casa, not the duplicate: a first apply takes the default whoever held it.
    EXPECT_EQ(stored.default_id, "portale");
    EXPECT_EQ(password_at(f, config.account.config), "pw");
    EXPECT_EQ(names_and_phones(f.contacts_of(contact_source_pbx)),
              (std::vector<std::string>{"Sara | Vendite | Interno 205", "Interno 206 |  | Interno 206"}));
    EXPECT_EQ(names_and_phones(f.contacts_of(contact_source_local)),
              std::vector<std::string>{"Luca |  | Cellulare 3331234567"});
    EXPECT_EQ(f.portal_host.taken(), std::vector<std::string>{}) << "the page hears of it afterwards";
}

// A managed entry "Ufficio" for anna@pbx.example with the password "pw",
// and a user's own entry that is the default.
TEST(ApplyProvConfig, LaterAppliesKeepTheEntryAndMoveThePassword) {
    const AccountConfig anna = sip("anna", "pbx.example", "Anna");
    // The two expected passwords are both read after the apply. With a store that ignores case,
    // "anna" and "Anna" reach one entry, so the same password shows under both.
    struct Case {
        const char* what;
        UserCase store;
        bool enabled;
        AccountConfig sent;
        std::optional<std::string> password;
        bool changed;
        std::optional<std::string> at_new;  // the password under the sent address
        std::optional<std::string> at_old;  // and under the previous one
    };
    // The capitals cases hold the delicate rule. In an exact store "pw" moves from "anna" to
    // "Anna" and the old entry goes. In a store ignoring case both names are one entry, so
    // deleting the old address after writing the new one would lose the password. "bruno" shows
    // that a truly different user still has the old entry removed there. Sending the stored
    // password again is no change, while a new password alone is one.
    const Case cases[] = {
        {"nothing changed", UserCase::Exact, true, anna, "pw", false, "pw", "pw"},
        {"nothing changed, no password sent", UserCase::Exact, true, anna, std::nullopt, false, "pw", "pw"},
        {"a new password", UserCase::Exact, true, anna, "nuova", true, "nuova", "nuova"},
        {"a new name on a disabled entry", UserCase::Exact, false, sip("anna", "pbx.example", "Anna Neri"),
         std::nullopt, true, "pw", "pw"},
        {"user name in capitals", UserCase::Exact, true, sip("Anna", "pbx.example", "Anna"), std::nullopt, true,
         "pw", std::nullopt},
        {"user name in capitals, store ignoring case", UserCase::Ignored, true, sip("Anna", "pbx.example", "Anna"),
         std::nullopt, true, "pw", "pw"},
        {"user name in capitals with a new password, store ignoring case", UserCase::Ignored, true,
         sip("Anna", "pbx.example", "Anna"), "nuova", true, "nuova", "nuova"},
        {"another user with a password", UserCase::Ignored, true, sip("bruno", "pbx.example"), "nuova", true,
         "nuova", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PortalFixture f(no_anchors, c.store);
        const AccountEntry own = make_account("0000000b", "100", "casa.example");
        f.store_accounts({managed_entry(anna, "Ufficio", c.enabled), own}, "0000000b");
        ASSERT_TRUE(store_password(*f.credentials, anna, "pw"));
        const std::string before = slurp(f.accounts_path);

        // The extensions are applied in every case: "Sara" must appear even where changed is
        // false, so that flag says nothing about contacts.
        auto outcome = apply_prov_config(f.portal, portal_config(c.sent, c.password, {{"Sara", "205", ""}}));
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->changed, c.changed);
        // The previous configuration is reported whenever a managed entry existed, even if the
        // apply changed nothing.
        EXPECT_EQ(outcome->previous, anna);
        EXPECT_TRUE(outcome->removed.empty());
        const Accounts stored = f.stored_accounts();
        EXPECT_EQ(stored.list, (std::vector<AccountEntry>{managed_entry(c.sent, "Ufficio", c.enabled), own}));
        // Unlike the first apply, a later one leaves the default with the account the user chose.
        EXPECT_EQ(stored.default_id, "0000000b");
        if (!c.changed) {
            EXPECT_EQ(slurp(f.accounts_path), before);
        }
        EXPECT_EQ(password_at(f, c.sent), c.at_new);
        EXPECT_EQ(password_at(f, anna), c.at_old);
        EXPECT_EQ(names_and_phones(f.contacts_of(contact_source_pbx)),
                  std::vector<std::string>{"Sara |  | Interno 205"});
    }
}

// The new address's password is stored before the list names it, and the
// old one goes only once the list no longer does.
TEST(ApplyProvConfig, AFailedSaveKeepsTheOldPassword) {
    PortalFixture f(no_anchors);
    const AccountConfig anna = sip("anna", "pbx.example");
    f.store_accounts({managed_entry(anna)});
    ASSERT_TRUE(store_password(*f.credentials, anna, "pw"));
    const std::string before = slurp(f.accounts_path);
    // The directory takes the name of the temporary file the save writes first. The name must
    // follow the writer's: with any other, the save would succeed and the test would fail at
    // ASSERT_FALSE.
    std::filesystem::create_directory(f.dir.path() / "accounts.json.tmp");  // the write cannot happen

    auto outcome = apply_prov_config(f.portal, portal_config(sip("bruno", "pbx.example"), "nuova"));
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("file di configurazione: ")) << outcome.error();
    EXPECT_EQ(slurp(f.accounts_path), before);
    EXPECT_EQ(password_at(f, anna), "pw");
}

TEST(ApplyProvConfig, ANinthAccountWritesNothing) {
    PortalFixture f(no_anchors);
    std::vector<AccountEntry> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(make_account("0000000" + std::to_string(i), "u" + std::to_string(i), "x.example"));
    f.store_accounts(eight, "00000000");
    const std::string before = slurp(f.accounts_path);
    const ProvConfig config = portal_config(sip("anna", "pbx.example"), "pw", {{"Sara", "205", ""}});

    auto outcome = apply_prov_config(f.portal, config);
    EXPECT_EQ(outcome.error(), "Al massimo 8 account");
    EXPECT_EQ(slurp(f.accounts_path), before);
    EXPECT_EQ(password_at(f, config.account.config), std::nullopt);
    EXPECT_TRUE(f.contacts_of(contact_source_pbx).empty());
}

// The outcomes are built by hand and no apply runs. They carry neither the new configuration nor
// the enabled flag, so both have to come from the stored list, which is seeded for each case.
TEST(AfterProvChange, TheEngineHearsOnlyWhatChangedAndThePageAlways) {
    const AccountConfig previous = sip("anna", "pbx.example");
    const AccountConfig now = sip("Anna", "pbx.example", "Anna");
    const AccountConfig duplicate = sip("ANNA", "pbx.example");
    struct Case {
        const char* what;
        bool enabled;
        ApplyOutcome outcome;
        std::vector<std::string> engine;
    };
    // Deletions come before the new registration, the duplicate's first and then the previous
    // address. A first apply has nothing to delete, and a disabled entry loses its old
    // registration without getting a new one.
    const Case cases[] = {
        {"moved, with a duplicate dropped", true, ApplyOutcome{{duplicate}, previous, true},
         {"uadel sip:ANNA@pbx.example", "uadel sip:anna@pbx.example", "lvua"}},
        {"first apply", true, ApplyOutcome{{}, std::nullopt, true}, {"lvua"}},
        {"unchanged", true, ApplyOutcome{{}, now, false}, {}},
        {"changed but disabled", false, ApplyOutcome{{}, previous, true}, {"uadel sip:anna@pbx.example"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PortalFixture f(no_anchors);
        f.store_accounts({managed_entry(now, "", c.enabled)});
        EngineOnPeer engine(f);
        after_prov_change(f.portal, c.outcome);
        std::vector<std::string> asked;
        // Other engine requests are ignored. An "lvua" for the expected address is shortened to
        // the bare word; one for another address is kept whole, so that a mismatch shows what was
        // asked.
        for (const auto& r : engine.requests()) {
            if (r.starts_with("uadel")) asked.push_back(r);
            if (r.starts_with("lvua ")) asked.push_back(r.find(account_aor(now)) != std::string::npos ? "lvua" : r);
        }
        EXPECT_EQ(asked, c.engine);
        // The page gets both events in this order in each case, including the unchanged and the
        // disabled one.
        EXPECT_EQ(f.portal_host.taken(),
                  (std::vector<std::string>{"contacts-updated", R"(provisioning-changed {"revoked":false})"}));
    }
}

// A memory store whose password writes first run a hook: an apply writes the
// managed password while it changes the list.
class HookedStore final : public CredentialStore {
public:
    // Empty until a test sets it. It runs on the thread that writes the password, before the inner
    // store is touched, so a hook that blocks holds the apply at that point.
    std::function<void()> before_set;

    std::expected<void, CredentialError> check_entry(std::string_view service, std::string_view user) override {
        return inner_->check_entry(service, user);
    }
    std::expected<std::string, CredentialError> get_password(std::string_view service, std::string_view user) override {
        return inner_->get_password(service, user);
    }
    std::expected<void, CredentialError> set_password(std::string_view service, std::string_view user,
                                                      std::string_view password) override {
        if (before_set) before_set();
        return inner_->set_password(service, user, password);
    }
    std::expected<void, CredentialError> delete_credential(std::string_view service, std::string_view user) override {
        return inner_->delete_credential(service, user);
    }

private:
    std::unique_ptr<CredentialStore> inner_ = make_memory_credential_store();
};

// An account save made while an apply is in the middle of its change of the
// list: the apply waits a moment for it there, so a save that the accounts
// lock did not keep out would be overwritten by the apply's list.
TEST(ApplyProvConfig, AnAccountSaveDuringAnApplyLosesNeither) {
    // The reference is taken before the fixture receives the store, because the hook is installed
    // only afterwards.
    auto owned = std::make_unique<HookedStore>();
    HookedStore& store = *owned;
    PortalFixture f(no_anchors, std::move(owned));
    const AccountConfig anna = sip("anna", "pbx.example");
    const AccountEntry own = make_account("0000000b", "100", "casa.example");
    f.store_accounts({managed_entry(anna), own});

    // The latch starts at one, so the hook may run only once: a second password write would take
    // the count below zero.
    std::latch inside(1);
    std::promise<void> saved;
    auto saved_future = saved.get_future().share();
    // The wait must have a limit. While the apply holds the accounts lock the save cannot finish,
    // so the promise is not fulfilled until the hook gives up after 300 ms; an unlimited wait
    // would deadlock.
    store.before_set = [&inside, saved_future] {
        inside.count_down();
        (void)saved_future.wait_for(std::chrono::milliseconds(300));
    };
    // The new password is essential: without a password write the hook would not run, and
    // inside.wait() would block for good.
    std::thread apply([&] {
        EXPECT_TRUE(apply_prov_config(f.portal, portal_config(sip("anna", "pbx.example", "Anna Neri"), "nuova")));
    });
    inside.wait();
    (void)save_account(f.ctx, own.id, "Casa", true, own.config, std::nullopt);  // no engine: saved all the same
    // Normally the hook has timed out by now. If the lock did not keep the save out, this would
    // end the wait early and let the apply write its stale list over the label "Casa".
    saved.set_value();
    apply.join();

    const Accounts stored = f.stored_accounts();
    // The name comes from the apply and the label from the save, so an update lost on either side
    // fails one of the checks below.
    ASSERT_EQ(stored.list.size(), 2U);
    EXPECT_EQ(stored.list[0].config.display_name, "Anna Neri");
    EXPECT_EQ(stored.list[1].label, "Casa");
}

}  // namespace
}  // namespace solvani
