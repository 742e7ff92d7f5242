// The account commands: what reaches accounts.json, the credential store and
// the engine.

#include <gtest/gtest.h>

#include <thread>

#include "account/account_store.hpp"
#include "telephony/account_commands.hpp"
#include "telephony/account_registration.hpp"
#include "telephony/engine_on_peer.hpp"
#include "telephony/telephony_fixture.hpp"

namespace solvani {
namespace {

const std::string no_engine = "Il motore telefonico non è attivo";

AccountConfig config(std::string user, std::string domain) {
    return make_account("", std::move(user), std::move(domain)).config;
}

// The error text, or "ok" for a success.
template <class T>
std::string outcome(const std::expected<T, std::string>& r) {
    return r ? "ok" : r.error();
}

std::optional<std::string> password_of(TelephonyFixture& f, const AccountConfig& c) {
    return read_password(*f.credentials, c).value();
}

TEST(SaveAccount, NewAccountWithItsLabelDefaultAndPassword) {
    TelephonyFixture f;
    const std::string label = "  " + std::string(39, 'a') + "àbcde  ";  // 45 characters inside the blanks
    auto id = save_account(f.ctx, std::nullopt, label, false, config("201", "pbx.example"), "segreta");
    EXPECT_EQ(id, std::unexpected(no_engine));  // saved all the same
    const Accounts stored = f.stored_accounts();
    ASSERT_EQ(stored.list.size(), 1U);
    const AccountEntry& e = stored.list[0];
    EXPECT_EQ(e.id.size(), 8U);
    EXPECT_EQ(e.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(e.label, std::string(39, 'a') + "à");
    EXPECT_FALSE(e.enabled);
    EXPECT_EQ(stored.default_id, e.id);  // the first account is the default, disabled or not
    EXPECT_EQ(password_of(f, e.config), "segreta");

    // An empty id is a new account too; the default stays; the engine gets it.
    EngineOnPeer engine(f);
    auto second = save_account(f.ctx, std::string(), "Casa", true, config("100", "casa.example"), std::nullopt);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(f.stored_accounts().default_id, e.id);
    auto line = engine_account_line(config("100", "casa.example"));
    EXPECT_EQ(engine.requests(),
              (std::vector<std::string>{"lvunwatch *", "lvua " + to_json_compact(JsonValue{{"line", *line}, {"password", ""}})}));
}

// A changed address takes its password along. The old entry goes only once
// the list is saved, and not when the store holds both addresses in one
// entry (letter case on Windows).
TEST(SaveAccount, AChangedAddressMovesThePassword) {
    struct Case {
        const char* what;
        UserCase store;
        AccountConfig to;
        std::optional<std::string> password;
        bool old_kept;  // the old address still finds a password afterwards
    };
    const Case cases[] = {
        {"domain in capitals, exact store", UserCase::Exact, config("201", "PBX.example"), std::nullopt, false},
        {"domain in capitals, store ignoring case", UserCase::Ignored, config("201", "PBX.example"), std::nullopt,
         true},
        {"new password, store ignoring case", UserCase::Ignored, config("201", "PBX.example"), "nuova", true},
        {"other user", UserCase::Exact, config("202", "pbx.example"), std::nullopt, false},
        {"other user, new password", UserCase::Ignored, config("202", "pbx.example"), "nuova", false},
    };
    for (const auto& c : cases) {
        TelephonyFixture f(c.store);
        const AccountEntry before = make_account("0000000a", "201", "pbx.example");
        f.store_accounts({before});
        ASSERT_TRUE(store_password(*f.credentials, before.config, "vecchia"));
        auto saved = save_account(f.ctx, before.id, "", true, c.to, c.password);
        EXPECT_EQ(saved, std::unexpected(no_engine)) << c.what;
        EXPECT_EQ(f.stored_accounts().list.at(0).config, c.to) << c.what;
        EXPECT_EQ(password_of(f, c.to), c.password.value_or("vecchia")) << c.what;
        EXPECT_EQ(password_of(f, before.config).has_value(), c.old_kept) << c.what;
    }
}

// The fault this order avoids: a save that fails after the password steps
// must not have cost the user the old password.
TEST(SaveAccount, AFailedSaveKeepsTheOldPassword) {
    TelephonyFixture f;
    const AccountEntry before = make_account("0000000a", "201", "pbx.example");
    f.store_accounts({before});
    ASSERT_TRUE(store_password(*f.credentials, before.config, "vecchia"));
    std::filesystem::create_directory(f.dir.path() / "accounts.json.tmp");  // the write cannot happen
    auto saved = save_account(f.ctx, before.id, "", true, config("202", "pbx.example"), std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("file di configurazione: ")) << saved.error();
    EXPECT_EQ(f.stored_accounts().list.at(0).config, before.config);
    EXPECT_EQ(password_of(f, before.config), "vecchia");
}

TEST(SaveAccount, RefusalsChangeNothing) {
    TelephonyFixture f;
    AccountEntry managed = make_account("portale", "300", "portal.example");
    managed.managed = true;
    std::vector<AccountEntry> eight{managed};
    for (int i = 1; i < 8; ++i) eight.push_back(make_account("0000000" + std::to_string(i), "u" + std::to_string(i), "x.example"));
    f.store_accounts(eight, "00000001");
    const std::string file = read_file(f.accounts_path).value();
    struct Case {
        std::optional<std::string> id;
        AccountConfig account;
        std::optional<std::string> password;
        std::string error;
    };
    const Case cases[] = {
        {std::nullopt, config("9", "x.example"), "p", "Si possono avere al massimo 8 account"},
        {"portale", config("300", "portal.example"), std::nullopt,
         "L'account è gestito dal portale: per cambiarlo rivolgiti all'amministratore"},
        {"nessuno", config("9", "x.example"), std::nullopt, "Account non trovato"},
        {"00000001", config("", "x.example"), std::nullopt, "Il campo «Utente» è obbligatorio"},
        {"00000001", config("U2", "X.example"), std::nullopt, "L'account sip:u2@x.example è già configurato («U2»)"},
        {"00000001", config("u1", "x.example"), std::string("a\0b", 3), "Password non valida"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(save_account(f.ctx, c.id, "", true, c.account, c.password)), c.error);
        EXPECT_EQ(read_file(f.accounts_path).value(), file) << c.error;
    }
    EXPECT_EQ(delete_account(f.ctx, "portale"), std::unexpected(std::string(managed_account_text)));
    EXPECT_EQ(delete_account(f.ctx, "nessuno"), std::unexpected(std::string("Account non trovato")));
    EXPECT_EQ(read_file(f.accounts_path).value(), file);
}

TEST(DeleteAccount, TheDefaultPassesToTheFirstRemaining) {
    TelephonyFixture f;
    AccountEntry off = make_account("0000000a", "100", "x.example");
    off.enabled = false;
    const AccountEntry main = make_account("0000000b", "201", "x.example");
    f.store_accounts({off, main}, main.id);
    ASSERT_TRUE(store_password(*f.credentials, main.config, "p"));
    EXPECT_EQ(delete_account(f.ctx, main.id), std::unexpected(no_engine));
    EXPECT_EQ(f.stored_accounts(), (Accounts{{off}, off.id}));
    EXPECT_FALSE(password_of(f, main.config));
    EXPECT_EQ(delete_account(f.ctx, off.id), std::unexpected(no_engine));
    EXPECT_EQ(f.stored_accounts(), Accounts{});
}

TEST(DefaultAccount, ListedAndSet) {
    TelephonyFixture f;
    AccountEntry off = make_account("0000000a", "100", "x.example");
    off.enabled = false;
    off.label = "Vecchio";
    const AccountEntry on = make_account("0000000b", "201", "x.example");
    f.store_accounts({off, on}, off.id);
    ASSERT_TRUE(store_password(*f.credentials, on.config, "p"));
    auto listed = get_accounts(f.ctx);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->default_id, on.id);  // the stored default is disabled
    EXPECT_FALSE(listed->accounts[0].is_default);
    EXPECT_TRUE(listed->accounts[1].is_default);
    EXPECT_FALSE(listed->accounts[0].has_password);
    EXPECT_TRUE(listed->accounts[1].has_password);
    EXPECT_EQ(f.stored_accounts().default_id, off.id);

    EXPECT_EQ(set_default_account(f.ctx, off.id), std::unexpected(std::string("L'account «Vecchio» è disattivato")));
    EXPECT_EQ(set_default_account(f.ctx, "x"), std::unexpected(std::string("Account non trovato")));
    EXPECT_TRUE(set_default_account(f.ctx, on.id));
    EXPECT_EQ(f.stored_accounts().default_id, on.id);
}

// Savers running at once each keep their account: the load and the save are
// one step under the accounts lock.
TEST(SaveAccount, ConcurrentSavesLoseNothing) {
    TelephonyFixture f;
    std::vector<std::thread> savers;
    for (int i = 0; i < 8; ++i) {
        savers.emplace_back([&f, i] {
            (void)save_account(f.ctx, std::nullopt, "", true, config("u" + std::to_string(i), "x.example"), "p");
        });
    }
    for (auto& t : savers) t.join();
    EXPECT_EQ(f.stored_accounts().list.size(), 8U);
}

// The engine is asked only once the accounts lock is free: an engine that
// reads the accounts before it answers is not kept waiting.
TEST(SaveAccount, TheEngineIsAskedWithoutTheAccountsLock) {
    TelephonyFixture f;
    EngineOnPeer engine(f, [&f](const JsonValue&) -> std::optional<std::string> {
        (void)load_accounts(f.ctx.accounts);
        return R"(,"ok":true,"data":"")";
    });
    const auto started = std::chrono::steady_clock::now();
    auto id = save_account(f.ctx, std::nullopt, "", true, config("201", "x.example"), "p");
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(delete_account(f.ctx, *id));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace solvani
