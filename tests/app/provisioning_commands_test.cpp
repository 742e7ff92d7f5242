// The provisioning loop as the application owns it.

#include "app/provisioning_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "app_fixture.hpp"

namespace solvani {
namespace {

// The loop waits 5 s before its first pass and 60 s between passes; the
// exit path must not wait for either.
TEST(ProvisioningLoop, EndsWhenTheApplicationShutsDown) {
    AppFixture f;
    ASSERT_TRUE(begin_provisioning_loop(f.app));
    const auto asked = std::chrono::steady_clock::now();
    f.app.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_FALSE(begin_provisioning_loop(f.app)) << "no loop once the application is closed";
}

}  // namespace
}  // namespace solvani
