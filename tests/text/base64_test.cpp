#include <gtest/gtest.h>

#include <string>

#include "text/base64.hpp"

namespace solvani {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00", 3), "+/8A"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode_strict(text), bytes) << text;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(base64_decode_strict(base64_encode(all)), all);
}

TEST(Base64, RefusesEverythingButTheCanonicalForm) {
    const char* bad[] = {
        "Zg",        // padding left off
        "Zg=",       // half the padding
        "Zh==",      // spare bits of the last character set
        "Zm9=",      // the same with one '='
        "Zm9v\n",    // white space
        "Zm 9v",     // white space inside
        "Zm9v====",  // a block of padding only
        "Z===",      // three '='
        "Zg==Zm9v",  // padding before the end
        "Zm-v",      // the URL-safe alphabet
        "Zm9v_A==",
        "=Zg=",
    };
    for (const char* text : bad) EXPECT_FALSE(base64_decode_strict(text)) << text;
}

}  // namespace
}  // namespace solvani
