/*
 * Hands the command line of a second launch to the running application and checks, in order, the
 * window calls and dial events that the recording desktop received.
 */
#include <gtest/gtest.h>

#include "app/dial_links.hpp"
#include "app_fixture.hpp"

namespace solvani {
namespace {

TEST(DialLinks, EachLinkOnceInOrderWithTheWindowShownFirst) {
    AppFixture f;
    // Five of these are links: the scheme matches in any letter case and the text is passed on
    // unchanged. The sips and mailto addresses, the option and the bare tel without a colon are
    // skipped.
    const std::vector<std::string> args{
        "/opt/solvani/solvani", "TEL:0612345", "callto:201", "sip:bob@pbx.test", "sips:bob@pbx.test",
        "mailto:a@b.test",      "--minimized", "tel",        "sip:",             "Tel:+39 06 12",
    };
    on_second_instance(f.app, args);
    // One show comes from the launch itself, then one more precedes each event.
    const std::vector<std::string> expected{
        "show",
        "show", R"(event dial-request "TEL:0612345")",
        "show", R"(event dial-request "callto:201")",
        "show", R"(event dial-request "sip:bob@pbx.test")",
        // An empty number is still a link: the page's dial says what is wrong.
        "show", R"(event dial-request "sip:")",
        "show", R"(event dial-request "Tel:+39 06 12")",
    };
    EXPECT_EQ(f.desktop.taken(), expected);
}

TEST(DialLinks, ASecondLaunchWithoutLinksOnlyShowsTheWindow) {
    AppFixture f;
    const std::vector<std::string> args{"solvani"};
    on_second_instance(f.app, args);
    EXPECT_EQ(f.desktop.taken(), std::vector<std::string>{"show"});
}

}  // namespace
}  // namespace solvani
