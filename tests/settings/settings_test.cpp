/*
 * Pins down the window, audio and forwarding settings in the forms they take: indented files,
 * one-line replies and generic values. Two roads lead to a record: the text readers report a line
 * and column, while the value road starts from parsed JSON, where a repeated key is already
 * settled. The last two tests go through the load and save functions in a temporary folder.
 * Loading gives no error; it falls back to the defaults for the whole record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/atomic_file.hpp"
#include "settings/audio_settings.hpp"
#include "settings/forward_settings.hpp"
#include "settings/window_prefs.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

TEST(Settings, FilesAndRepliesOnTheirDefaultsToTheByte) {
    // The file keeps the order of the fields, unlike the sorted generic object further down:
    // `close_to` comes last here and second there.
    EXPECT_EQ(window_prefs_to_json_pretty(WindowPrefs{}),
              "{\n  \"always_on_top\": false,\n  \"front_on_ring\": true,\n  \"close_to\": \"taskbar\"\n}");
    EXPECT_EQ(audio_settings_to_json_pretty(audio_settings_default()),
              "{\n  \"input\": \"default\",\n  \"output\": \"default\",\n  \"echo_cancel\": true,\n"
              "  \"volume\": 100\n}");
    EXPECT_EQ(forward_settings_to_json_pretty(ForwardSettings{}), "{\n  \"enabled\": false,\n  \"target\": \"\"\n}");

    EXPECT_EQ(window_prefs_reply_to_json(WindowPrefsView{}),
              R"({"always_on_top":false,"front_on_ring":true,"close_to":"taskbar","os":"windows"})");
    const AudioView audio{audio_settings_default(), {system_default_device()}, {system_default_device()}};
    EXPECT_EQ(audio_reply_to_json(audio),
              R"({"settings":{"input":"default","output":"default","echo_cancel":true,"volume":100},)"
              R"("inputs":[{"id":"default","name":"Predefinito di sistema"}],)"
              R"("outputs":[{"id":"default","name":"Predefinito di sistema"}]})");
    // A default view carries the default settings but no devices; the `default` entries above are
    // there because the test put them in.
    EXPECT_EQ(audio_reply_to_json(AudioView{}),
              R"({"settings":{"input":"default","output":"default","echo_cancel":true,"volume":100},)"
              R"("inputs":[],"outputs":[]})");
    EXPECT_EQ(volume_reply_to_json(VolumeView{}), R"({"percent":100,"min":25,"max":400})");
    EXPECT_EQ(forwarding_reply_to_json(ForwardSettings{}), R"({"enabled":false,"target":""})");

    // The backup's sections are generic objects: keys in byte order.
    EXPECT_EQ(to_json_compact(window_prefs_to_value(WindowPrefs{})),
              R"({"always_on_top":false,"close_to":"taskbar","front_on_ring":true})");
    EXPECT_EQ(to_json_compact(forward_settings_to_value({true, "201"})), R"({"enabled":true,"target":"201"})");
}

TEST(Settings, ReadersKeepToTheirRequiredFieldsAndDefaults) {
    // Failures come back as their message and successes as the reply text, so each check compares
    // one string. `os` is not read from the input; it comes from the view's default.
    auto window = [](std::string_view text) {
        auto r = window_prefs_from_json(text);
        return r ? window_prefs_reply_to_json({*r}) : r.error().message;
    };
    EXPECT_EQ(window("{}"), R"({"always_on_top":false,"front_on_ring":true,"close_to":"taskbar","os":"windows"})");
    // Window fields may be missing from an object or from the end of an array: `[true]` sets the
    // first and leaves the other two at their defaults.
    EXPECT_EQ(window("[]"), R"({"always_on_top":false,"front_on_ring":true,"close_to":"taskbar","os":"windows"})");
    EXPECT_EQ(window("[true]"), R"({"always_on_top":true,"front_on_ring":true,"close_to":"taskbar","os":"windows"})");
    // A variant may also be written as an object with its name as the key and null as the value.
    EXPECT_EQ(window(R"({"close_to":{"tray":null}})"),
              R"({"always_on_top":false,"front_on_ring":true,"close_to":"tray","os":"windows"})");
    EXPECT_EQ(window(R"({"close_to":"Tray"})"),
              "unknown variant `Tray`, expected `taskbar` or `tray` at line 1 column 13");
    EXPECT_EQ(window(R"({"front_on_ring":null})"), "invalid type: null, expected a boolean at line 1 column 18");
    // An element too many is an error, not ignored; column 20 is the closing bracket.
    EXPECT_EQ(window("[true,true,\"tray\",1]"), "invalid length 4, expected fewer elements in array at line 1 column 20");

    auto audio = [](std::string_view text) {
        auto r = audio_settings_from_json(text);
        return r ? audio_settings_to_json(*r) : r.error().message;
    };
    // 4294967295 is the largest 32-bit value. The reader does not hold it to the 400 that the
    // volume reply gives as `max`.
    EXPECT_EQ(audio(R"({"input":"a","output":"b","echo_cancel":false,"volume":4294967295})"),
              R"({"input":"a","output":"b","echo_cancel":false,"volume":4294967295})");
    // Volume alone has a default, so three elements are enough and two are not. An explicit null
    // is a wrong type, not a missing field.
    EXPECT_EQ(audio(R"(["a","b",true])"), R"({"input":"a","output":"b","echo_cancel":true,"volume":100})");
    EXPECT_EQ(audio(R"(["a","b"])"), "invalid length 2, expected struct AudioSettings with 4 elements at line 1 column 9");
    EXPECT_EQ(audio(R"({"input":"a","output":"b"})"), "missing field `echo_cancel` at line 1 column 26");
    EXPECT_EQ(audio(R"({"input":"a","output":"b","echo_cancel":true,"volume":null})"),
              "invalid type: null, expected u32 at line 1 column 55");

    auto forward = [](std::string_view text) {
        auto r = forward_settings_from_json(text);
        return r ? forwarding_reply_to_json(*r) : r.error().message;
    };
    EXPECT_EQ(forward(R"([true,"0612"])"), R"({"enabled":true,"target":"0612"})");
    // Forwarding has no default target when read from text: both fields are required.
    EXPECT_EQ(forward(R"({"enabled":true})"), "missing field `target` at line 1 column 16");
    EXPECT_EQ(forward(R"([true])"), "invalid length 1, expected struct ForwardSettings with 2 elements at line 1 column 6");
}

TEST(Settings, ValueRoadTakesTheLaterOfARepeatedKey) {
    // The page's set_audio argument leaves the volume out.
    auto audio = audio_settings_from_value(
        parse_json_value(R"({"input":"mic","output":"out","echo_cancel":false,"input":"usb"})").value());
    ASSERT_TRUE(audio);
    // `usb` came after `mic` and wins. The missing volume is filled with 100 on this road too.
    EXPECT_EQ(audio_settings_to_json(*audio), R"({"input":"usb","output":"out","echo_cancel":false,"volume":100})");
    auto window = window_prefs_from_value(parse_json_value(R"({"close_to":"tray","close_to":"taskbar"})").value());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->close_to, CloseTo::Taskbar);
    auto forward = forward_settings_from_value(parse_json_value(R"({"enabled":null,"target":""})").value());
    ASSERT_FALSE(forward);
    // The message has no line and column, because the text is gone once it has been parsed into a
    // value.
    EXPECT_EQ(forward.error().message, "invalid type: null, expected a boolean");
}

TEST(Settings, StartUpFallsBackWholeAndLeavesTheFileAlone) {
    TempDir dir;
    const auto& d = dir.path();
    // Missing files.
    EXPECT_EQ(window_prefs_reply_to_json({load_window_prefs(d)}), window_prefs_reply_to_json({}));
    EXPECT_EQ(audio_settings_to_json(load_audio_settings(d)), audio_settings_to_json(audio_settings_default()));
    EXPECT_EQ(forwarding_reply_to_json(load_forward_settings(d)), R"({"enabled":false,"target":""})");
    // Falling back must not write: the defaults stay in memory until something is saved.
    EXPECT_FALSE(std::filesystem::exists(d / "audio.json"));

    // One bad key loses the whole record; the file stays as it was.
    const std::string bad_audio = R"({"input":"usb","output":"usb","echo_cancel":false,"volume":-1})";
    ASSERT_TRUE(write_file_atomic(d / "audio.json", bad_audio));
    ASSERT_TRUE(write_file_atomic(d / "window.json", R"({"always_on_top":true,"close_to":"Tray"})"));
    // A repeated key is a fault of the file: read with either value, it would
    // have turned forwarding on to 201.
    ASSERT_TRUE(write_file_atomic(d / "forward.json", R"({"enabled":true,"target":"201","enabled":true})"));
    EXPECT_EQ(audio_settings_to_json(load_audio_settings(d)), audio_settings_to_json(audio_settings_default()));
    // `always_on_top` was true in the file, but the unknown variant `Tray` fails the read and
    // takes the valid key with it.
    EXPECT_FALSE(load_window_prefs(d).always_on_top);
    EXPECT_EQ(forwarding_reply_to_json(load_forward_settings(d)), R"({"enabled":false,"target":""})");
    EXPECT_EQ(read_file(d / "audio.json").value(), bad_audio);
}

TEST(Settings, SavedFilesReadBackUnchanged) {
    TempDir dir;
    // Neither level exists yet, so the first save has to create both.
    const auto d = dir.path() / "new" / "folder";
    // 1000 is above the `max` of 400 in the volume reply and must still come back as 1000: saving
    // and loading do not clamp.
    const AudioSettings audio{"mic-1", "spk-2", false, 1000};
    ASSERT_TRUE(save_audio_settings(d, audio));
    EXPECT_EQ(read_file(d / "audio.json").value(), audio_settings_to_json_pretty(audio));
    EXPECT_EQ(load_audio_settings(d).volume, 1000u);

    // Each value is the opposite of its default, so a field lost on the way would show.
    ASSERT_TRUE(save_window_prefs(d, {true, false, CloseTo::Tray}));
    EXPECT_EQ(read_file(d / "window.json").value(),
              "{\n  \"always_on_top\": true,\n  \"front_on_ring\": false,\n  \"close_to\": \"tray\"\n}");
    EXPECT_EQ(load_window_prefs(d).close_to, CloseTo::Tray);

    ASSERT_TRUE(save_forward_settings(d, {true, "+39 06 1234"}));
    EXPECT_EQ(load_forward_settings(d).target, "+39 06 1234");
    EXPECT_FALSE(std::filesystem::exists(d / "forward.json.tmp"));
}

}  // namespace
}  // namespace solvani
