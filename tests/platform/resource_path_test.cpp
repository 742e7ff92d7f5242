/*
 * Checks that simplify_resource_path gives drive and UNC paths with an extended-length prefix
 * their ordinary form, while a volume path, which has no such form, and a POSIX path come back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "platform/resource_path.hpp"

namespace solvani {
namespace {

TEST(ResourcePath, ExtendedLengthPrefixesAreDropped) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(\\?\C:\Program Files\Solvani\resources\cacert.pem)", R"(C:\Program Files\Solvani\resources\cacert.pem)"},
        {R"(\\?\UNC\server\share\resources\sounds)", R"(\\server\share\resources\sounds)"},
        {R"(\\?\Volume{abc}\x)", R"(\\?\Volume{abc}\x)"},
        {"/opt/solvani/resources/sounds/moh.wav", "/opt/solvani/resources/sounds/moh.wav"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(simplify_resource_path(std::string(in)).string(), out);
}

}  // namespace
}  // namespace solvani
