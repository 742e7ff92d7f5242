/*
 * Tests the account list on disk and the passwords kept beside it in a credential store. The
 * fixture gives each test its own folder, with paths for the current list and the legacy
 * single-account file, and one lock that goes into the AccountsFile used by load, peek, save and
 * update. Many tests compare file bytes before and after a call, because a refused or failed
 * operation has to leave the disk as it was. The password tests use the in-memory store and need
 * no system keyring.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "account/account_store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact on Windows, where text mode would turn "\n" into "\r\n" and
// upset the comparisons with slurp. The stream is flushed and closed on return.
void write_text(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::string slurp(const fs::path& p) { return read_file(p).value(); }

AccountEntry entry(std::string id, std::string user) {
    AccountEntry e;
    e.id = std::move(id);
    e.config.display_name = "Ufficio";
    e.config.username = std::move(user);
    e.config.domain = "pbx.example.it";
    return e;
}

// Eight lowercase hexadecimal digits: "0a0b0c0d" passes, "0A0B0C0D" and "a" do not.
bool is_account_id(const std::string& id) {
    return id.size() == 8 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Members are initialised in the order they are declared, so dir must come before the two paths
// built from it, and the paths and lock before file.
class AccountStore : public ::testing::Test {
protected:
    TempDir dir;
    fs::path accounts = dir.path() / "accounts.json";
    fs::path legacy = dir.path() / "account.json";
    SerialLock lock;
    AccountsFile file{accounts, legacy, lock};
};

TEST_F(AccountStore, MigratesTheLegacyFileOnce) {
    write_text(legacy, R"(["Mario","201",null,"pbx.example.it","tls"])");
    auto first = load_accounts(file);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->list.size(), 1u);
    const AccountEntry& e = first->list[0];
    EXPECT_TRUE(is_account_id(e.id)) << e.id;
    EXPECT_EQ(e.label, "");
    EXPECT_TRUE(e.enabled);
    EXPECT_FALSE(e.managed);
    EXPECT_EQ(e.config.username, "201");
    EXPECT_EQ(e.config.transport, Transport::Tls);
    EXPECT_EQ(first->default_id, e.id);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_FALSE(fs::exists(dir.path() / "accounts.json.tmp"));
    EXPECT_EQ(slurp(accounts), accounts_to_json_pretty(*first));

    // The legacy file is gone by now, so an equal result, id included, can come only from the
    // saved list.
    auto second = load_accounts(file);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
}

// A look without the lock migrates nothing and writes nothing.
TEST_F(AccountStore, PeekingNeitherLocksNorMigrates) {
    const std::string legacy_text = R"(["Mario","201",null,"pbx.example.it","tls"])";
    write_text(legacy, legacy_text);
    // Held during the peeks: they have to finish although the lock is taken.
    auto held = lock.lock();
    auto none = peek_accounts(file);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, Accounts{});
    EXPECT_EQ(slurp(legacy), legacy_text);
    EXPECT_FALSE(fs::exists(accounts));
    write_text(accounts, "{");
    EXPECT_TRUE(peek_accounts(file).error().starts_with("configurazione non leggibile")) << peek_accounts(file).error();
    // Released before save_accounts and load_accounts run, since only peeking is meant to work
    // while the lock is held elsewhere.
    held.unlock();
    ASSERT_TRUE(save_accounts(file, Accounts{{entry("0000000a", "201")}, "0000000a"}));
    // Both sides are compared as whole results. The legacy file still exists, but accounts.json is
    // now in place and comes first.
    EXPECT_EQ(peek_accounts(file), load_accounts(file));
}

TEST_F(AccountStore, RefusedLegacyFileIsKeptAndNothingIsWritten) {
    struct Case {
        std::string legacy_text;
        std::string error;
    };
    // The first text is well-formed JSON that fails validation, the second already fails in the
    // reader. Column 36 is its closing brace, where the missing domain is noticed.
    const std::vector<Case> cases = {
        {R"({"display_name":"","username":"","domain":"pbx.it"})", "Il campo «Utente» è obbligatorio"},
        {R"({"display_name":"","username":"201"})", "configurazione non leggibile: missing field `domain` at line 1 column 36"},
    };
    for (const auto& c : cases) {
        write_text(legacy, c.legacy_text);
        // The second attempt must fail in the same way, which shows that the first left nothing
        // behind that changes the outcome.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto r = load_accounts(file);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_EQ(slurp(legacy), c.legacy_text);
        EXPECT_FALSE(fs::exists(accounts));
        EXPECT_FALSE(fs::exists(dir.path() / "accounts.json.tmp"));
    }

    // An unreadable legacy file is a failure, never an empty list.
    fs::remove(legacy);
    // A folder at the path makes the read fail without relying on file permissions. The text
    // starts with "file di configurazione", as for other I/O failures, not with the
    // "configurazione non leggibile" of bad content.
    fs::create_directory(legacy);
    auto unreadable = load_accounts(file);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "file di configurazione: " + describe_error(std::make_error_code(std::errc::is_a_directory)));
    EXPECT_TRUE(fs::is_directory(legacy));
    EXPECT_FALSE(fs::exists(accounts));
}

TEST_F(AccountStore, MissingFilesMeanNoAccountsButAnUnreadableListIsNeverReplaced) {
    auto none = load_accounts(file);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, Accounts{});
    // Loading does not create an empty accounts.json.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // With a list in place the legacy file is ignored and kept.
    const std::string legacy_text = R"({"display_name":"","username":"9","domain":"old.it"})";
    write_text(legacy, legacy_text);
    write_text(accounts, R"({"list":[{"id":"x","display_name":"","username":"1","domain":"d"}]})");
    auto current = load_accounts(file);
    ASSERT_TRUE(current) << current.error();
    EXPECT_EQ(current->list.at(0).config.username, "1");
    EXPECT_EQ(slurp(legacy), legacy_text);

    struct Case {
        std::string what;
        std::string content;  // empty: a folder in place of the file
        std::string error;
    };
    // The expected texts are compared as prefixes, so the parser's own wording after the colon may
    // change without breaking the test.
    const std::vector<Case> cases = {
        {"not json", "{\"list\":[}", "configurazione non leggibile: "},
        {"byte-order mark", "\xEF\xBB\xBF{}", "configurazione non leggibile: "},
        {"not UTF-8", "{\"list\":[],\"default\":\"\xFF\"}", "configurazione non leggibile: "},
        {"folder", "", "file di configurazione: " + describe_error(std::make_error_code(std::errc::is_a_directory))},
    };
    for (const auto& c : cases) {
        // The path has to be free before a folder can be created there, and remove_all copes with
        // a file or a folder left by the case before.
        fs::remove_all(accounts);
        if (c.content.empty()) {
            fs::create_directory(accounts);
        } else {
            write_text(accounts, c.content);
        }
        auto r = load_accounts(file);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.what << ": " << r.error();
        if (!c.content.empty()) {
            EXPECT_EQ(slurp(accounts), c.content) << c.what;
        }
        EXPECT_EQ(slurp(legacy), legacy_text) << c.what;
    }
    EXPECT_TRUE(fs::is_directory(accounts));
}

TEST_F(AccountStore, RefusedListChangesNothingOnDisk) {
    // A stored list is loaded as it is, even when it breaks the rules.
    std::string stored = R"({"list":[)";
    for (int i = 0; i < 11; ++i) {
        if (i) stored += ",";
        stored += R"({"id":"a)" + std::to_string(i) + R"(","display_name":"","username":"u)" + std::to_string(i) +
                  R"(","domain":"d"})";
    }
    stored += "]}";
    write_text(accounts, stored);
    auto eleven = load_accounts(file);
    ASSERT_TRUE(eleven) << eleven.error();
    EXPECT_EQ(eleven->list.size(), 11u);

    auto too_many = save_accounts(file, *eleven);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().text(), "Al massimo 8 account");

    // The callback succeeds and the first entry is valid; the refusal comes from validating the
    // edited list afterwards, because of the space in the second user.
    Accounts bad;
    bad.list = {entry("a", "201"), entry("b", "2 02")};
    auto refused = update_accounts(file, [&](Accounts& a) -> std::expected<void, ConfigError> {
        a = bad;
        return {};
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Il campo «Utente» contiene un carattere non ammesso: «spazio»");

    // Here the callback itself fails after clearing its list. An empty list would pass validation,
    // so the error alone must keep it from being written. The int result shows that callbacks may
    // return a value.
    auto declined = update_accounts(file, [](Accounts& a) -> std::expected<int, ConfigError> {
        a.list.clear();
        return std::unexpected(ConfigError::message("Account gestito dal portale"));
    });
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error(), "Account gestito dal portale");

    EXPECT_EQ(slurp(accounts), stored);
    // One directory entry means that accounts.json stands alone, with no temporary file left over.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(AccountStore, SaveCreatesTheFolderAndReplacesTheFileWhole) {
    const fs::path nested = dir.path() / "a" / "b" / "accounts.json";
    Accounts list;
    list.list = {entry("0a0b0c0d", "201")};
    list.default_id = "0a0b0c0d";
    const AccountsFile nested_file{nested, legacy, lock};
    ASSERT_TRUE(save_accounts(nested_file, list));
    const std::string text = slurp(nested);
    EXPECT_EQ(text.substr(0, 2), "{\n");
    EXPECT_EQ(text.back(), '}');
    EXPECT_FALSE(fs::exists(nested.parent_path() / "accounts.json.tmp"));
    EXPECT_EQ(load_accounts(nested_file).value(), list);

    // A target that cannot be replaced is an Io failure and stays as it was.
    fs::create_directories(accounts / "inner");
    // The target is now a folder with content, which a file cannot replace. The error must be of
    // kind Io, not a validation message.
    auto blocked = save_accounts(file, list);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ConfigError::Kind::Io);
    EXPECT_EQ(blocked.error().text().rfind("file di configurazione: ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(accounts / "inner"));
}

TEST_F(AccountStore, ConcurrentChangesAreNeverLost) {
    // Eight accounts are also the most that validation accepts, so one more thread would have its
    // entry refused. Each thread makes 1 + 25 updates; if two of them overlapped, an entry would
    // be missing or its regint would end below 25.
    constexpr int threads = 8;
    constexpr int rounds = 25;
    // Sized up front, so that each worker writes its own slot without a lock and nothing is
    // reallocated. The slots are read only after the join.
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::string user = "u" + std::to_string(t);
            auto added = update_accounts(file, [&](Accounts& a) -> std::expected<void, ConfigError> {
                // The id is chosen inside the update, from the list as it stands at that moment.
                // Choosing it earlier could miss an id that another thread adds meanwhile.
                auto id = new_account_id(a.list);
                if (!id) return std::unexpected(id.error());
                AccountEntry e = entry(*id, user);
                // The field serves as a counter here and would otherwise start at its default of
                // 300.
                e.config.regint = 0;
                a.list.push_back(std::move(e));
                return {};
            });
            if (!added) failures[static_cast<std::size_t>(t)] = added.error();
            for (int i = 0; i < rounds; ++i) {
                auto bumped = update_accounts(file, [&](Accounts& a) -> std::expected<void, ConfigError> {
                    for (auto& e : a.list) {
                        if (e.config.username == user) ++e.config.regint;
                    }
                    return {};
                });
                if (!bumped) failures[static_cast<std::size_t>(t)] = bumped.error();
            }
        });
    }
    for (auto& w : workers) w.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");

    auto final_list = load_accounts(file);
    ASSERT_TRUE(final_list) << final_list.error();
    ASSERT_EQ(final_list->list.size(), static_cast<std::size_t>(threads));
    for (const auto& e : final_list->list) {
        EXPECT_EQ(e.config.regint, static_cast<std::uint32_t>(rounds)) << e.config.username;
        EXPECT_TRUE(is_account_id(e.id));
    }
    EXPECT_TRUE(validate_accounts(*final_list));
}

TEST(AccountPasswords, StoreReadAndDeleteWithinTheCredentialManagerLimits) {
    auto store = make_memory_credential_store();
    AccountEntry acc = entry("a", "201");
    const AccountConfig& cfg = acc.config;

    // A missing entry is an empty result when read and a success when deleted, not an error.
    EXPECT_EQ(read_password(*store, cfg).value(), std::nullopt);
    EXPECT_TRUE(delete_password(*store, cfg));

    auto repeat = [](std::string_view unit, std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += unit;
        return s;
    };
    const std::string too_long_text =
        "portachiavi di sistema: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
    struct Case {
        const char* what;
        std::string password;
        bool stored;
    };
    // The limit is 2560 bytes of UTF-16, or 1280 units of two bytes. The euro sign takes three
    // bytes in UTF-8 but one unit, so 1280 of them fit. U+1F511 takes a surrogate pair: 640 x 2 =
    // 1280 units fit, and one more letter makes 1281, or 2562 bytes.
    const std::vector<Case> cases = {
        {"1280 ASCII units", repeat("x", 1280), true},
        {"1281 ASCII units", repeat("x", 1281), false},
        {"1280 units of three UTF-8 bytes", repeat("\u20ac", 1280), true},
        {"1280 units as surrogate pairs", repeat("\U0001F511", 640), true},
        {"1281 units with surrogate pairs", repeat("\U0001F511", 640) + "x", false},
    };
    for (const auto& c : cases) {
        // Sets a known password before each case, so that a refused one can be seen to leave the
        // old value in place.
        ASSERT_TRUE(store_password(*store, cfg, "prima"));
        auto r = store_password(*store, cfg, c.password);
        EXPECT_EQ(r.has_value(), c.stored) << c.what;
        if (!r) {
            EXPECT_EQ(r.error().kind, ConfigError::Kind::Keyring) << c.what;
            EXPECT_EQ(r.error().text(), too_long_text) << c.what;
        }
        EXPECT_EQ(read_password(*store, cfg).value(), c.stored ? c.password : "prima") << c.what;
    }

    // The explicit length 5 keeps the part after the NUL; built from the pointer alone, the view
    // would end at "pa". The last case above was refused, so "prima" is still stored when the loop
    // starts.
    for (std::string_view bad : {std::string_view(""), std::string_view("pa\0ss", 5)}) {
        auto r = store_password(*store, cfg, bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ConfigError::Kind::Message);
        EXPECT_EQ(r.error().text(), "Password non valida");
        EXPECT_EQ(read_password(*store, cfg).value(), "prima");
    }

    // The entry is the address as stored: another case is another entry.
    AccountConfig other_case = cfg;
    other_case.domain = "PBX.example.it";
    EXPECT_EQ(read_password(*store, other_case).value(), std::nullopt);

    ASSERT_TRUE(delete_password(*store, cfg));
    EXPECT_EQ(read_password(*store, cfg).value(), std::nullopt);

    // 600 characters exceed the limit of 513 by themselves. Reading and deleting report this as
    // storing does, instead of treating the entry as missing.
    AccountConfig long_user = cfg;
    long_user.username = std::string(600, 'u');
    const std::string user_text = "portachiavi di sistema: Attribute 'user' is longer than platform limit of 513 chars";
    EXPECT_EQ(read_password(*store, long_user).error().text(), user_text);
    EXPECT_EQ(store_password(*store, long_user, "x").error().text(), user_text);
    EXPECT_EQ(delete_password(*store, long_user).error().text(), user_text);
}

TEST_F(AccountStore, PasswordsNeverReachTheDataFolder) {
    auto store = make_memory_credential_store();
    const std::string secret = "Segreto-7fe2c1";
    Accounts list;
    list.list = {entry("0a0b0c0d", "201")};
    ASSERT_TRUE(store_password(*store, list.list[0].config, secret));
    ASSERT_TRUE(save_accounts(file, list));
    // The added 1300 characters push the password over the limit, to get an error text that can be
    // searched for the secret.
    auto refused = store_password(*store, list.list[0].config, secret + std::string(1300, 'x'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text().find(secret), std::string::npos);
    for (const auto& f : fs::recursive_directory_iterator(dir.path())) {
        if (f.is_regular_file()) {
            EXPECT_EQ(slurp(f.path()).find(secret), std::string::npos) << f.path();
        }
    }
}

}  // namespace
}  // namespace solvani
