/*
 * Checks that portal_credentials yields the server address and the device token together or not at
 * all. The sources are filled in turn, first the state file and then the credential store, so each
 * step relies on what the one before left behind.
 */
#include "portal/portal_credentials.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "account/account_store.hpp"
#include "platform/credential_store.hpp"
#include "portal/provisioning_records.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

TEST(PortalCredentials, BothOrNothing) {
    TempDir dir;
    auto store = make_memory_credential_store();
    EXPECT_FALSE(portal_credentials(dir.path(), *store)) << "not activated";

    ProvState state;
    state.server = "https://portale.example/";  // handed on as stored
    state.tenant = "Acme";
    ASSERT_TRUE(save_prov_state(dir.path() / provisioning_file, state));
    EXPECT_FALSE(portal_credentials(dir.path(), *store)) << "no token";

    // The entry must carry the same service and user names that portal_credentials looks up, or
    // the token would not be found.
    auto entry = CredentialEntry::create(*store, std::string(credential_service), std::string(device_token_user));
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->set_password("tok-1"));
    const auto both = portal_credentials(dir.path(), *store);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->server, "https://portale.example/");
    EXPECT_EQ(both->token, "tok-1");

    // The temporary stream closes at the end of the statement, so the broken text is in the file
    // before the next call. The token is still stored, which leaves the state as the sole cause of
    // the empty result.
    std::ofstream(dir.path() / provisioning_file) << "{";
    EXPECT_FALSE(portal_credentials(dir.path(), *store)) << "unreadable state";
}

}  // namespace
}  // namespace solvani
