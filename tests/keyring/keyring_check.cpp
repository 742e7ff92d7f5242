// Runs inside a private Secret Service session (see run-with-keyring).
#include <gtest/gtest.h>

#include <string>

#include "account/account_store.hpp"
#include "platform/credential_store.hpp"
#include "test_support/account_address.hpp"

namespace solvani {
namespace {

// Needs a working service with no entry for these two addresses, since the first read must find
// nothing.
TEST(SecretServiceStore, KeepsOnePasswordPerAccountAddress) {
    auto store = make_system_credential_store();
    const AccountConfig a = account_address("201", "pbx.example.it");
    const AccountConfig b = account_address("202", "pbx.example.it");

    // A missing entry is a success holding an empty optional, so callers can tell it from a
    // keyring failure. Deleting a missing entry succeeds too.
    auto none = read_password(*store, a);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_EQ(*none, std::nullopt);
    auto nothing_to_delete = delete_password(*store, a);
    EXPECT_TRUE(nothing_to_delete) << nothing_to_delete.error().text();

    // Accents, quotes and a trailing space must come back unchanged; trimming or quoting on the
    // way would show here.
    const std::string first = "pässwörd \"con\" spazi ";
    auto stored = store_password(*store, a, first);
    ASSERT_TRUE(stored) << stored.error().text();
    ASSERT_TRUE(store_password(*store, b, "altro"));
    EXPECT_EQ(read_password(*store, a).value(), first);

    // Replacing keeps a single entry; the other account is untouched.
    ASSERT_TRUE(store_password(*store, a, "nuova"));
    EXPECT_EQ(read_password(*store, a).value(), "nuova");
    EXPECT_EQ(read_password(*store, b).value(), "altro");

    // The entry lives in the service, not in the object, and belongs to our service name only.
    auto again = make_system_credential_store();
    EXPECT_EQ(read_password(*again, a).value(), "nuova");
    // The raw store reports a missing entry as a NoEntry error, unlike read_password, which turns
    // it into an empty optional.
    auto foreign = again->get_password("org.example.other", account_aor(a));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind, CredentialError::Kind::NoEntry);

    // The address as stored designates the entry: another case is another entry.
    EXPECT_EQ(read_password(*store, account_address("201", "PBX.example.it")).value(), std::nullopt);

    ASSERT_TRUE(delete_password(*store, a));
    EXPECT_EQ(read_password(*store, a).value(), std::nullopt);
    EXPECT_EQ(read_password(*store, b).value(), "altro");
    // Removing the second entry too leaves neither address with a password.
    ASSERT_TRUE(delete_password(*store, b));

    // An empty password is refused with an error and leaves no entry behind.
    auto refused = store_password(*store, a, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Password non valida");
    EXPECT_EQ(read_password(*store, a).value(), std::nullopt);
}

// Needs the opposite setting from the test above, a session where no service answers, so the two
// cannot both pass in one run.
TEST(SecretServiceStore, WithoutServiceIsAKeyringFailure) {
    auto store = make_system_credential_store();
    const AccountConfig a = account_address("201", "pbx.example.it");
    // Only this prefix is compared, as what follows is the platform's own detail. A shorter text
    // would simply fail the comparison.
    const std::string prefix = "portachiavi di sistema: Couldn't access platform secure storage: ";
    auto read = read_password(*store, a);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text().substr(0, prefix.size()), prefix) << read.error().text();
    auto stored = store_password(*store, a, "segreto");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().text().substr(0, prefix.size()), prefix) << stored.error().text();
    // The error text must not reveal the password that was being stored.
    EXPECT_EQ(stored.error().text().find("segreto"), std::string::npos);
    auto deleted = delete_password(*store, a);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind, ConfigError::Kind::Keyring);
}

}  // namespace
}  // namespace solvani
