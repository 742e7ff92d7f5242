// What the engine takes as command parameters and account lines.

#include <gtest/gtest.h>

#include "control/account_line.hpp"
#include "control/call_params.hpp"
#include "launcher/launcher_args.hpp"

namespace solvani::sip_engine {
namespace {

// The argument parsers return either a value or an error text, and the tests pin both. The text
// matters because empty input often has a message of its own, while malformed input gets the
// general one.
TEST(CommandParamsTest, CallIdComesFirstAndTheRestIsStrict) {
    // The first space ends the id. Without a space the rest is empty, which is allowed; a leading
    // space leaves the id empty, which is not.
    auto args = split_call_args("a84f@host on");
    ASSERT_TRUE(args);
    EXPECT_EQ(args->id, "a84f@host");
    EXPECT_EQ(args->rest, "on");
    EXPECT_EQ(split_call_args("abc")->rest, "");
    EXPECT_EQ(split_call_args("").error(), "parametri non validi");
    EXPECT_EQ(split_call_args(" on").error(), "parametri non validi");

    // Nothing is trimmed or folded to lower case. A refused word is an empty result, which differs
    // from a parsed false, so off and garbage cannot be confused.
    EXPECT_EQ(parse_on_off("on"), true);
    EXPECT_EQ(parse_on_off("off"), false);
    for (const char* bad : {"", "ON", "on ", "yes"}) EXPECT_FALSE(parse_on_off(bad)) << bad;

    // The letters A to D count in upper case only, and one bad character refuses the whole string:
    // 12a does not become 12.
    EXPECT_EQ(parse_dtmf("0123456789*#ABCD"), "0123456789*#ABCD");
    EXPECT_EQ(parse_dtmf("").error(), "toni mancanti");
    for (const char* bad : {"12a", "1 2", "1,2", "E"}) EXPECT_EQ(parse_dtmf(bad).error(), "parametri non validi") << bad;

    EXPECT_EQ(parse_target("sip:201@pbx.test"), "sip:201@pbx.test");
    EXPECT_EQ(parse_target("").error(), "destinazione mancante");
    EXPECT_EQ(parse_target("sip:a b").error(), "parametri non validi");
}

TEST(CommandParamsTest, HangupTakesAnErrorCodeAndAReason) {
    struct Case {
        const char* rest;
        bool ok;
        std::uint16_t scode;
        const char* reason;
    };
    // A code of 0 in the result means none was given. The reason runs to the end of the text, so
    // it may hold spaces, but it needs a code before it, may not be empty and may not hold a line
    // break. Of the well-formed codes, 200 and 700 are refused while 480, 486 and 603 pass.
    const Case cases[] = {
        {"", true, 0, ""},
        {"scode=486 reason=Busy", true, 486, "Busy"},
        {"scode=603 reason=Non disponibile", true, 603, "Non disponibile"},
        {"scode=480", true, 480, ""},
        {"scode=200 reason=OK", false, 0, ""},
        {"scode=700", false, 0, ""},
        {"scode=4x6", false, 0, ""},
        {"reason=Busy", false, 0, ""},
        {"scode=486 reason=", false, 0, ""},
        {"scode=486 reason=Busy\n", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        auto got = parse_hangup_rest(c.rest);
        // Stops on a mismatch, because error() and the arrow below are each valid for one outcome
        // only.
        ASSERT_EQ(got.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(got.error(), "parametri non validi");
            continue;
        }
        EXPECT_EQ(got->scode, c.scode);
        EXPECT_EQ(got->reason, c.reason);
    }
}

TEST(CommandParamsTest, FilesVolumesAddressesAndDevices) {
    // A name has to stay inside its directory, so both kinds of slash, the dot names and a tab are
    // refused.
    EXPECT_TRUE(is_plain_file_name("moh-custom-1700000000.wav"));
    for (const char* bad : {"", ".", "..", "../moh.wav", "/etc/passwd", "sub/moh.wav", "a\\b.wav", "a\tb"}) {
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
    }

    // The range is 0 to 400 with both ends included, and 400 is also where apply_volume stops
    // scaling. Signs, exponents and surrounding spaces are refused.
    EXPECT_EQ(parse_volume("0"), 0U);
    EXPECT_EQ(parse_volume("400"), 400U);
    for (const char* bad : {"", "401", "-1", "1e2", " 100", "100 "}) EXPECT_FALSE(parse_volume(bad)) << bad;

    // A lone space holds no address, so it ends in the same error as empty text.
    EXPECT_EQ(parse_addresses("sip:201@pbx sip:202@pbx"), (std::vector<std::string>{"sip:201@pbx", "sip:202@pbx"}));
    EXPECT_EQ(parse_addresses("").error(), "nessun indirizzo");
    EXPECT_EQ(parse_addresses(" ").error(), "nessun indirizzo");

    // Only the first comma separates; the second belongs to the device. What follows the first has
    // the driver/device form that parse_wrapped_device reads.
    auto device = parse_device_choice("lvaec,alsa/hw:CARD=USB,DEV=0");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->module, "lvaec");
    EXPECT_EQ(device->device, "alsa/hw:CARD=USB,DEV=0");
    EXPECT_EQ(parse_device_choice("").error(), "dispositivo mancante");
    EXPECT_EQ(parse_device_choice(",default").error(), "dispositivo mancante");
}

TEST(AccountLineTest, TlsAnywhereIsFoundAndRegintRead) {
    struct Case {
        const char* line;
        bool tls;
        std::optional<std::uint32_t> regint;
    };
    // TLS counts when the address has the sips scheme or a tls transport in any case, or when the
    // outbound proxy has that transport. The whole value is compared, so tlsx is no match. A
    // missing regint stays empty and is kept apart from a written 0.
    const Case cases[] = {
        {"\"Ufficio\" <sip:201@pbx.test;transport=udp>;regint=300;audio_codecs=pcma,pcmu,opus/48000/2;"
         "answermode=manual",
         false, 300},
        {"<sip:201@pbx.test;transport=TLS>;regint=0", true, 0},
        {"<sips:201@pbx.test>;regint=60", true, 60},
        {"<sip:201@pbx.test;transport=udp>;outbound=\"sip:proxy.test;transport=tls\";regint=60", true, 60},
        {"<sip:201@pbx.test;transport=tcp>;outbound=\"sip:proxy.test;transport=tcp\";mediaenc=srtp-mand", false,
         std::nullopt},
        // Only the address and the proxy count, not a display name that says so.
        {"\"sips: transport=tls\" <sip:201@pbx.test;transport=udp>;regint=0", false, 0},
        {"<sip:201@pbx.test;transport=tlsx>", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto facts = inspect_account_line(c.line);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->uses_tls, c.tls);
        EXPECT_EQ(facts->regint, c.regint);
    }
    // In order: no angle brackets, a quote left open, digits followed by a letter, a space before
    // the parameters, and an empty address.
    for (const char* bad : {"sip:201@pbx.test", "\"Ufficio <sip:201@pbx.test>", "<sip:201@pbx.test>;regint=3x",
                            "<sip:201@pbx.test> ;regint=3", "<>"}) {
        EXPECT_EQ(inspect_account_line(bad).error(), "indirizzo dell'account non valido") << bad;
    }
}

TEST(LauncherArgsTest, OnlyTheBackEndsCommandLineIsTakenAndPassedOnShort) {
    using Args = std::vector<std::string_view>;
    // Only the directory and the optional sounds path are passed on; -c and the agent are required
    // but dropped.
    EXPECT_EQ(debian_engine_args(Args{"-f", "/data/engine", "-c", "-a", "Solvani/0.6.3"}),
              (std::vector<std::string>{"-f", "/data/engine"}));
    EXPECT_EQ(debian_engine_args(Args{"-f", "/data/engine", "-c", "-a", "Solvani/0.6.3", "-p", "/res/sounds"}),
              (std::vector<std::string>{"-f", "/data/engine", "-p", "/res/sounds"}));
    // The order is fixed, so -a before -c is refused even though nothing is missing. An empty
    // directory, -p without a value and anything after the known options are refused too.
    const Args refused[] = {
        {},
        {"-f", "/data/engine"},
        {"-f", "/data/engine", "-a", "Solvani/0.6.3", "-c"},
        {"-f", "", "-c", "-a", "Solvani/0.6.3"},
        {"-f", "/data/engine", "-c", "-a", "Solvani/0.6.3", "-p"},
        {"-f", "/data/engine", "-c", "-a", "Solvani/0.6.3", "-e", "/quit"},
        {"-f", "/data/engine", "-c", "-a", "Solvani/0.6.3", "-p", "/res", "-m", "x"},
    };
    for (const auto& a : refused) {
        EXPECT_EQ(debian_engine_args(a).error(), "uso: baresip -f <cartella> -c -a <agente> [-p <suoni>]");
    }
}

}  // namespace
}  // namespace solvani::sip_engine
