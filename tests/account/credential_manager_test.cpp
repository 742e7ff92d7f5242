// The Windows Credential Manager through the account passwords, as the
// program uses it (the Windows build runs this under Wine).
#ifdef _WIN32

#include <gtest/gtest.h>

#include <string>

#include "account/account_store.hpp"
#include "platform/credential_store.hpp"
#include "test_support/account_address.hpp"

namespace solvani {
namespace {

TEST(CredentialManager, StoreReadDeleteAndTheLimitsWithTheirTexts) {
    auto store = make_system_credential_store();
    const AccountConfig a = account_address("201", "pbx.example.it");
    const AccountConfig b = account_address("202", "pbx.example.it");
    ASSERT_TRUE(delete_password(*store, a));  // a crashed earlier run may have left it
    ASSERT_TRUE(delete_password(*store, b));
    EXPECT_EQ(read_password(*store, a).value(), std::nullopt);

    const std::string first = "pässwörd \"con\" spazi \U0001F511";
    ASSERT_TRUE(store_password(*store, a, first));
    ASSERT_TRUE(store_password(*store, b, "altro"));
    EXPECT_EQ(read_password(*store, a).value(), first);
    // The entry lives in the Credential Manager, not in the object.
    EXPECT_EQ(read_password(*make_system_credential_store(), a).value(), first);
    auto foreign = store->get_password("org.example.other", account_aor(a));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind, CredentialError::Kind::NoEntry);
    // Target names ignore letter case: another case of the address is the same entry.
    EXPECT_EQ(read_password(*store, account_address("201", "PBX.example.it")).value(), first);

    // 2560 bytes of UTF-16 at most; a refused password leaves the stored one.
    const std::string too_long_text =
        "portachiavi di sistema: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
    const std::string longest(1280, 'x');
    ASSERT_TRUE(store_password(*store, a, longest));
    EXPECT_EQ(read_password(*store, a).value(), longest);
    auto refused = store_password(*store, a, longest + "\u20ac");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), too_long_text);
    EXPECT_EQ(read_password(*store, a).value(), longest);

    AccountConfig long_user = a;
    long_user.username = std::string(600, 'u');
    const std::string user_text = "portachiavi di sistema: Attribute 'user' is longer than platform limit of 513 chars";
    EXPECT_EQ(store_password(*store, long_user, "x").error().text(), user_text);
    EXPECT_EQ(read_password(*store, long_user).error().text(), user_text);

    ASSERT_TRUE(delete_password(*store, a));
    EXPECT_EQ(read_password(*store, a).value(), std::nullopt);
    EXPECT_EQ(read_password(*store, b).value(), "altro");
    ASSERT_TRUE(delete_password(*store, b));
    EXPECT_EQ(read_password(*store, b).value(), std::nullopt);
}

}  // namespace
}  // namespace solvani

#endif
