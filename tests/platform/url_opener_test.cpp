/*
 * Checks how open_url_with_system chooses and runs an opener, with small shell scripts in a
 * temporary folder in place of the real programs. The search path leads to that folder, each
 * script records its arguments beside itself, and the tests read them back to see which opener ran
 * and what it was given.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/url_opener.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

// A shell would cut this link at the "&", so finding it whole in the recorded arguments shows that
// it was handed over as one argument.
constexpr std::string_view kLink = "mailto:assistenza@lunaverde.it?subject=a%20b&body=c";

// A folder of stand-in openers, each writing its arguments (one a line) to
// args.<name> beside itself and ending as told.
class Openers {
public:
    void add(const std::string& name, std::string_view ending) {
        const auto script = dir_.path() / name;
        // $0 is the script's own path, so the script "gio" writes "gio.args" in the same folder.
        ASSERT_TRUE(write_file_atomic(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n" +
                                                  std::string(ending) + "\n"));
        ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    }
    // An opener that did not run has left no file, which the tests expect to read as "".
    [[nodiscard]] std::string args_of(const std::string& name) const { return slurp(dir_.path() / (name + ".args")); }
    [[nodiscard]] UrlOpenerSetup setup() const { return {.search_path = "relative:" + dir_.path().string(), .wait = 5s}; }

private:
    TempDir dir_;
};

TEST(UrlOpener, HandsTheLinkAsOneArgumentAndReportsTheOpenersFailure) {
    {
        Openers o;
        o.add("gio", "exit 0");
        o.add("xdg-open", "exit 0");
        EXPECT_TRUE(open_url_with_system(kLink, o.setup()));
        EXPECT_EQ(o.args_of("gio"), "open\n" + std::string(kLink) + "\n");
        EXPECT_EQ(o.args_of("xdg-open"), "");  // gio comes first
    }
    {
        Openers o;
        o.add("xdg-open", "exit 3");
        EXPECT_EQ(open_url_with_system(kLink, o.setup()).error(), "xdg-open non ha aperto il collegamento (codice 3)");
        EXPECT_EQ(o.args_of("xdg-open"), std::string(kLink) + "\n");
    }
    {
        // Still busy when the wait ends: it has started the mail program.
        Openers o;
        // exec turns the script itself into the sleep, so the opener outlasts the 100 ms wait by
        // far.
        o.add("gio", "exec sleep 30");
        auto setup = o.setup();
        setup.wait = 100ms;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(open_url_with_system(kLink, setup));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    Openers none;
    EXPECT_EQ(open_url_with_system(kLink, none.setup()).error(),
              "Nessun programma per aprire il collegamento (gio o xdg-open)");
    Openers any;
    any.add("gio", "exit 0");
    // An empty link, one that reads as an option and one with a line break. The stub gio would
    // accept them with exit 0, so the error and its empty record show that they are refused before
    // an opener starts.
    for (std::string_view bad : {"", "--help", "mailto:a@b?body=x\ny"}) {
        EXPECT_EQ(open_url_with_system(bad, any.setup()).error(), "Collegamento non valido") << bad;
    }
    EXPECT_EQ(any.args_of("gio"), "");
}

}  // namespace
}  // namespace solvani
