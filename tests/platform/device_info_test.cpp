/*
 * Checks how the reported device name is chosen, first by driving device_name as a plain function
 * over a table, then by reading device_info against the real process environment. The second test
 * changes variables that the whole process shares, so guard objects put them back when it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/device_info.hpp"
#include "test_support/environment.hpp"

namespace solvani {
namespace {

TEST(DeviceInfo, NameRule) {
    using Opt = std::optional<std::string>;
    struct Case {
        // An empty optional is an unset source and lets the next one be tried; a set but blank
        // value ends the search with "PC".
        Opt computername, hostname, system;
        std::string expected;
    };
    const Case cases[] = {
        {"PC-PROVA", "altro", "host", "PC-PROVA"},
        {" Ufficio 2 ", std::nullopt, std::nullopt, " Ufficio 2 "},
        // a blank COMPUTERNAME is the name "PC": HOSTNAME is not looked at
        {" \t", "altro", "host", "PC"},
        {"", "altro", "host", "PC"},
        {std::nullopt, "portatile", "host", "portatile"},
        {std::nullopt, "\u3000", "host", "PC"},
        {std::nullopt, std::nullopt, "host", "host"},
        {std::nullopt, std::nullopt, std::nullopt, "PC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_name(c.computername, c.hostname, c.system), c.expected)
            << c.computername.value_or("(unset)") << " / " << c.hostname.value_or("(unset)");
    }
}

// The environment as this process sees it, put back afterwards.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name) {
        // The text is copied because a later change to the environment may invalidate getenv's
        // pointer. An unset variable leaves value_ empty, so the destructor can tell it from one
        // set to "".
        if (const char* v = std::getenv(name)) value_ = v;
    }
    ~SavedVariable() {
        if (value_) {
            set_env(name_, value_->c_str());
        } else {
            unset_env(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> value_;
};

TEST(DeviceInfo, FromTheEnvironmentAndTheSystem) {
    // Both guards must come before the first set_env, or they would save the test's own values.
    SavedVariable computername("COMPUTERNAME");
    SavedVariable hostname("HOSTNAME");

    set_env("COMPUTERNAME", "PC-PROVA");
    set_env("HOSTNAME", "altro");
    const DeviceInfo info = device_info();
    EXPECT_EQ(info.name, "PC-PROVA");
    EXPECT_EQ(info.os, "windows");
    EXPECT_EQ(info.app_version, "0.6.3");

    unset_env("COMPUTERNAME");
    EXPECT_EQ(device_info().name, "altro");
#ifndef _WIN32
    // (Windows keeps its environment in UTF-16: a value is always Unicode there.)
    set_env("COMPUTERNAME", "\xff");  // not Unicode: as if unset
    EXPECT_EQ(device_info().name, "altro");
#endif

    unset_env("COMPUTERNAME");
    unset_env("HOSTNAME");
    const auto system = system_host_name();
    // The system's host name differs between machines, so the expected name is worked out with
    // device_name.
    EXPECT_EQ(device_info().name, device_name(std::nullopt, std::nullopt, system));
    EXPECT_FALSE(device_info().name.empty());
}

}  // namespace
}  // namespace solvani
