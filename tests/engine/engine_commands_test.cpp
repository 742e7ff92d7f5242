// The typed engine commands, the device specifications and the log readers.

#include <fstream>

#include "engine/engine_commands.hpp"
#include "engine/engine_stop.hpp"
#include "engine/link_fixture.hpp"
#include "platform/engine_platform.hpp"

namespace solvani {
namespace {

// Folds both outcomes into one string, so a table row can hold either a number or an error text
// and a failed comparison prints what came back.
std::string result_text(const std::expected<std::uint32_t, EngineError>& r) {
    return r ? std::to_string(*r) : "error: " + r.error().text();
}

// Each row's reply is given to both commands, because they treat a bad answer differently. Text
// that is no number makes the volume command fail and quote it, while the version command succeeds
// with 0. Surrounding white space is dropped, so " 2\n" reads as 2. The value 4294967296 is one
// more than a 32-bit unsigned number can hold and is refused like "abc". A reply with ok false
// gives the engine's trimmed text in the volume error.
TEST_F(LinkTest, VolumeAndVersionReadTheEngineAnswer) {
    struct Case {
        std::string_view reply;
        std::string_view volume;   // result of engine_set_volume(450)
        std::string_view version;  // result of engine_version
    };
    const Case cases[] = {
        {R"(,"ok":true,"data":"300")", "300", "300"},
        {R"(,"ok":true,"data":" 2\n")", "2", "2"},
        {R"(,"ok":true,"data":"abc")", "error: volume non valido dal motore: «abc»", "0"},
        {R"(,"ok":true,"data":"")", "error: volume non valido dal motore: «»", "0"},
        {R"(,"ok":true,"data":"-1")", "error: volume non valido dal motore: «-1»", "0"},
        {R"(,"ok":true,"data":"4294967296")", "error: volume non valido dal motore: «4294967296»", "0"},
        {R"(,"ok":false,"data":" x\n")", "error: il motore non ha cambiato il volume: x", "0"},
    };
    // The peer answers while this thread is waiting inside a command, so the row is handed over
    // through an atomic pointer.
    std::atomic<const Case*> current{nullptr};
    ScriptedPeer peer(*peer_, *engine_, [&](const JsonValue&) { return std::string(current.load()->reply); });
    for (const auto& c : cases) {
        // Set before either command is sent, so both are answered from the same row.
        current = &c;
        EXPECT_EQ(result_text(engine_set_volume(*engine_, 450, 5s)), c.volume) << c.reply;
        EXPECT_EQ(result_text(engine_version(*engine_, 5s)), c.version) << c.reply;
    }
    const auto sent = peer.requests();
    // Two requests a row, 14 for the seven rows; the size is asserted first because the next lines
    // index the list.
    ASSERT_EQ(sent.size(), 2 * std::size(cases));
    // The requested 450 goes out as 400, the upper limit, and the number travels as a string.
    // Tokens count up over all commands of the link, so the version request that follows has t2.
    EXPECT_EQ(sent[0], R"({"command":"lvvolume","params":"400","token":"t1"})");
    // A command without parameters leaves the "params" key out instead of sending it empty.
    EXPECT_EQ(sent[1], R"({"command":"lvversion","token":"t2"})");
}

// A listing counts only if the reply is ok and its text parses with both lists present. The second
// row carries a good listing under ok false and is still refused, and the third lacks "play". The
// refused rows share one error text, so a caller cannot tell the causes apart.
TEST_F(LinkTest, DeviceListingMustReadWhole) {
    // The quotes are escaped because the listing is JSON carried inside a JSON string: the reply
    // is parsed first, then its "data" text is parsed again.
    const std::string listing =
        R"({\"src\":[{\"driver\":\"wasapi\",\"devices\":[\"default\",\"{m1}\"]}],\"play\":[]})";
    const std::pair<std::string, bool> cases[] = {
        {R"(,"ok":true,"data":")" + listing + "\"", true},
        {R"(,"ok":false,"data":")" + listing + "\"", false},
        {R"(,"ok":true,"data":"{\"src\":[]}")", false},
        {R"(,"ok":true,"data":"not json")", false},
    };
    std::atomic<const std::pair<std::string, bool>*> current{nullptr};
    ScriptedPeer peer(*peer_, *engine_, [&](const JsonValue&) { return current.load()->first; });
    for (const auto& c : cases) {
        current = &c;
        auto r = engine_devices(*engine_, 5s);
        ASSERT_EQ(r.has_value(), c.second) << c.first;
        if (r) {
            // Ends the test here if the list is empty, before src[0] is read below.
            ASSERT_EQ(r->src.size(), 1U);
            EXPECT_EQ(r->src[0].driver, "wasapi");
            EXPECT_EQ(r->src[0].devices, (std::vector<std::string>{"default", "{m1}"}));
            EXPECT_TRUE(r->play.empty());
        } else {
            EXPECT_EQ(r.error().text(), "risposta del motore non valida");
        }
    }
}

// The peer refuses every request, yet the commands below return a value: a refusal is a reply with
// ok false, not an error. Only a request that gets no reply is an error, as the closed link in the
// next test shows.
TEST_F(LinkTest, CommandParametersAndSilentCommands) {
    ScriptedPeer peer(*peer_, *engine_, [](const JsonValue&) { return std::string(R"(,"ok":false,"data":"no")"); });
    // The peer would have said ok false, so ok true can only come from the command itself, and t1
    // is still free for the hold request below.
    EXPECT_TRUE(engine_watch(*engine_, {}, 5s)->ok);  // sends nothing
    ASSERT_TRUE(engine_set_hold(*engine_, "c7", true, 5s));
    // A missing password is sent as an empty string, not left out.
    ASSERT_TRUE(engine_add_account(*engine_, "<sip:a@b>;regint=0", std::nullopt, 5s));
    // The quote is escaped twice, once for the inner object and once for the string that carries
    // it: p"w becomes p\"w and then p\\\"w on the wire.
    ASSERT_TRUE(engine_add_account(*engine_, "l", "p\"w", 5s));
    const std::vector<std::string> uris = {"sip:201@pbx", "sip:202@pbx"};
    EXPECT_EQ(engine_watch(*engine_, uris, 5s)->data, "no");
    // Both devices at "default": no request at all.
    ASSERT_TRUE(engine_select_audio(*engine_, engine_audio_default()));
    // A refused device does not stop the other; an empty name means "default".
    EngineAudio chosen{.driver = "wasapi", .input = "Mic 1", .output = "", .echo_cancel = true};
    ASSERT_TRUE(engine_select_audio(*engine_, chosen));
    // Comparing the complete list also proves the silent calls silent, since an extra request
    // would shift the tokens. The source is chosen before the player.
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{
                                   R"({"command":"lvhold","params":"c7 on","token":"t1"})",
                                   R"({"command":"lvua","params":"{\"line\":\"<sip:a@b>;regint=0\",\"password\":\"\"}","token":"t2"})",
                                   R"({"command":"lvua","params":"{\"line\":\"l\",\"password\":\"p\\\"w\"}","token":"t3"})",
                                   R"({"command":"lvwatch","params":"sip:201@pbx sip:202@pbx","token":"t4"})",
                                   R"({"command":"ausrc","params":"lvaec,wasapi/Mic 1","token":"t5"})",
                                   R"({"command":"auplay","params":"lvaec,wasapi/default","token":"t6"})",
                               }));
}

TEST_F(LinkTest, AudioSelectionStopsAtARequestError) {
    peer_->close();
    // Neither name may be "default" here: a default device needs no request, so the closed link
    // would go unnoticed.
    EngineAudio chosen{.driver = "wasapi", .input = "a", .output = "b", .echo_cancel = false};
    auto r = engine_select_audio(*engine_, chosen);
    ASSERT_FALSE(r);
    // Either kind is accepted, because the test does not fix whether the close is noticed before
    // the request is written or while it is.
    EXPECT_TRUE(r.error().kind == EngineError::Kind::Stopped || r.error().kind == EngineError::Kind::Io)
        << r.error().text();
}

TEST(EngineAudioTest, DeviceSpecifications) {
    struct Case {
        EngineAudio audio;
        std::string_view player, source;
    };
    // With echo cancellation on, both sides go through lvaec. With it off, the player keeps lvaec
    // but with "gain:" before the driver, and the source names the driver directly, with a comma
    // instead of a slash before the device. An empty name gives the same result as "default".
    const Case cases[] = {
        {{"wasapi", "default", "default", true}, "lvaec,wasapi/default", "lvaec,wasapi/default"},
        {{"wasapi", "default", "default", false}, "lvaec,gain:wasapi/default", "wasapi,default"},
        {{"wasapi", "", "", false}, "lvaec,gain:wasapi/default", "wasapi,default"},
        {{"wasapi", "{in}", "{out}", true}, "lvaec,wasapi/{out}", "lvaec,wasapi/{in}"},
        {{"wasapi", "{in}", "{out}", false}, "lvaec,gain:wasapi/{out}", "wasapi,{in}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(player_device_spec(c.audio), c.player);
        EXPECT_EQ(source_device_spec(c.audio), c.source);
    }
}


// audio.json is read as it is: a device id with a control character or over
// 120 bytes would change the engine's request, so it is replaced by "default".
TEST(EngineAudioTest, StoredDevicesThatAreNoDeviceIdsStayDefault) {
    struct Case {
        std::string stored, sent;
    };
    // The limit is inclusive: 120 bytes pass unchanged and 121 do not. A refused id is replaced
    // whole, never shortened or stripped of the bad character.
    const Case cases[] = {
        {"{0.0.1}.{mic}", "{0.0.1}.{mic}"},
        {std::string(120, 'a'), std::string(120, 'a')},
        {std::string(121, 'a'), "default"},
        {"mic\nausrc x", "default"},
        {"mic\xC2\x85", "default"},  // U+0085, a C1 control
        {"", "default"},
    };
    for (const auto& c : cases) {
        // The same text is stored on both sides, so input and output are each shown to pass
        // through the check.
        Locked<AudioSettings> audio(AudioSettings{.input = c.stored, .output = c.stored, .echo_cancel = false});
        const EngineAudio chosen = engine_audio_config(audio);
        EXPECT_EQ(chosen.input, c.sent) << c.stored;
        EXPECT_EQ(chosen.output, c.sent) << c.stored;
        EXPECT_FALSE(chosen.echo_cancel);
    }
}
// Binary mode keeps every byte as given, which the offsets in the tail test and the "\r\n" line
// rely on. The stream is a temporary, so the file is closed before the caller reads it, and each
// call replaces the earlier log.
void write_log(const std::filesystem::path& folder, std::string_view bytes) {
    std::ofstream(folder / "engine.log", std::ios::binary) << bytes;
}

TEST(EngineLogTest, DeviceNamesFromTheDriverLines) {
    TempDir dir;
    EXPECT_TRUE(engine_log_devices_in(dir.path()).empty());  // no log
    const std::string d(engine_audio_driver());
    write_log(dir.path(),
              "baresip 3.0\n" +
              d + "/device/play: Altoparlanti (Audio USB) ({0.0.0.00000000}.{ab12})  \r\n" +
              d + "/device/src: Microfono ({0.0.1.00000000}.{cd34})\n" +
              d + "/device/src: Senza chiusura ({0.0.1.00000000}.{ef56}\n" +
              d + "/device/src: Senza graffa (hw:CARD=USB,DEV=0)\n" +
              "  " + d + "/device/play: Rientrato ({x})\n" +
              "other/device/play: Altro driver ({y})\n" +
              d + "/device/play: Nuovo nome ({0.0.1.00000000}.{cd34})");
    // The id is the last group in parentheses, so "(Audio USB)" stays in the name. Lines for play
    // and src fill one map, and the later line wins for {cd34}. A line without its closing
    // parenthesis, one that is indented and one of another driver add nothing, while the last line
    // counts without a newline.
    std::unordered_map<std::string, std::string> expected = {
        {"{0.0.0.00000000}.{ab12}", "Altoparlanti (Audio USB)"},
        {"{0.0.1.00000000}.{cd34}", "Nuovo nome"},
    };
    // A WASAPI id is braced; an ALSA device is a plain PCM name.
    if (d != "wasapi") expected.emplace("hw:CARD=USB,DEV=0", "Senza graffa");
    EXPECT_EQ(engine_log_devices_in(dir.path()), expected);
    // The first line is well formed, but the byte 0xff is not UTF-8 and one such byte empties the
    // whole result.
    write_log(dir.path(), d + "/device/src: Microfono ({a})\n\xff\n");
    EXPECT_TRUE(engine_log_devices_in(dir.path()).empty());
}

TEST(EngineLogTest, TailStartsAtACharacterBoundary) {
    TempDir dir;
    EXPECT_EQ(engine_log_tail(dir.path()), "");
    const std::string short_log(100, 'a');
    write_log(dir.path(), short_log);
    EXPECT_EQ(engine_log_tail(dir.path()), short_log);

    // The tail is at most 20,000 bytes: of these 30,000 the first 10,000 are cut, which is exactly
    // the run of x.
    std::string ascii(10000, 'x');
    ascii += std::string(20000, 'y');
    write_log(dir.path(), ascii);
    EXPECT_EQ(engine_log_tail(dir.path()), std::string(20000, 'y'));

    // Byte 10,000 is the second byte of "è": the tail starts after it.
    std::string split(9999, 'x');
    split += "è";
    split += std::string(19999, 'y');
    // 9,999 + 2 + 19,999 is 30,000 only if the literal above is two bytes long, as in UTF-8; the
    // cut lands inside it only then.
    ASSERT_EQ(split.size(), 30000U);
    write_log(dir.path(), split);
    EXPECT_EQ(engine_log_tail(dir.path()), std::string(19999, 'y'));

    // The byte 0xc3 needs a continuation byte and "(" is none. The valid "ok" before it is dropped
    // too.
    write_log(dir.path(), "ok\xc3(");
    EXPECT_EQ(engine_log_tail(dir.path()), "");
}

}  // namespace
}  // namespace solvani
