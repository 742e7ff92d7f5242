#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "headless_process.hpp"
#include "json/json_text_reader.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

std::map<std::string, std::string> folder_bytes(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        out[e.path().filename().string()] =
            e.is_directory() ? "<folder>" : read_file(e.path()).value_or("<unreadable>");
    }
    return out;
}

std::string fresh_prefs_reply(int id) {
    return "{\"id\":" + std::to_string(id) +
           R"(,"ok":{"always_on_top":false,"front_on_ring":true,"close_to":"taskbar","os":"windows"}})";
}

TEST(Headless, FreshFolderNamesPrefsAndArgumentErrors) {
    TempDir dir;
    const auto data = dir.path() / "data";
    HeadlessProcess host({"--data", data.string(), "--credentials", "memory"});
    const std::pair<const char*, const char*> cases[] = {
        {R"({"id":1,"cmd":"Dial","args":{"target":"201"}})", R"({"id":1,"err":"Command Dial not found"})"},
        {R"({"id":2,"cmd":"dial ","args":{"target":"201"}})", R"({"id":2,"err":"Command dial  not found"})"},
        {R"({"id":3,"cmd":"get_window_prefs"})", nullptr},
        {R"({"id":4,"cmd":"set_window_prefs","args":{}})",
         R"({"id":4,"err":"invalid args `prefs` for command `set_window_prefs`: command set_window_prefs missing required key prefs"})"},
        {R"({"id":5,"cmd":"set_window_prefs","args":{"prefs":null}})",
         R"({"id":5,"err":"invalid args `prefs` for command `set_window_prefs`: invalid type: null, expected struct WindowPrefs"})"},
        {R"({"id":6,"cmd":"set_window_prefs","args":{"prefs":{"always_on_top":"true"}}})",
         R"({"id":6,"err":"invalid args `prefs` for command `set_window_prefs`: invalid type: string, expected a boolean"})"},
        {R"({"id":7,"cmd":"get_window_prefs","args":{"ignored":[1,2]}})", nullptr},
    };
    int id = 0;
    for (const auto& [request, expected] : cases) {
        ++id;
        host.send(request);
        EXPECT_EQ(host.reply(id), expected ? std::string(expected) : fresh_prefs_reply(id)) << request;
    }
    // Nothing was written by reading or by refused calls.
    EXPECT_TRUE(std::filesystem::is_empty(data));

    host.send(R"({"id":8,"cmd":"set_window_prefs","args":{"prefs":{"always_on_top":true,"close_to":"tray"}}})");
    EXPECT_EQ(host.line_starting("{\"desktop\""), R"({"desktop":"window","op":"always-on-top","value":true})");
    EXPECT_EQ(host.next_non_event(), R"({"id":8,"ok":null})");
    EXPECT_EQ(read_file(data / "window.json"),
              "{\n  \"always_on_top\": true,\n  \"front_on_ring\": true,\n  \"close_to\": \"tray\"\n}");
    // The array form gives the fields in declared order.
    host.send(R"({"id":9,"cmd":"set_window_prefs","args":{"prefs":[false,false]}})");
    EXPECT_EQ(host.reply(9), R"({"id":9,"ok":null})");
    host.send(R"({"id":10,"cmd":"get_window_prefs"})");
    EXPECT_EQ(host.reply(10),
              R"({"id":10,"ok":{"always_on_top":false,"front_on_ring":false,"close_to":"taskbar","os":"windows"}})");

    host.send(R"({"id":11,"harness":"quit"})");
    EXPECT_EQ(host.reply(11), R"({"id":11,"ok":null})");
    EXPECT_EQ(host.wait_exit(), 0);
    for (const auto& line : host.seen()) EXPECT_TRUE(parse_json_value(line).has_value()) << line;
}

TEST(Headless, FailedWriteOfWindowPrefsChangesNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "window.json");
    HeadlessProcess host({"--data", dir.path().string()});
    host.send(R"({"id":1,"cmd":"set_window_prefs","args":{"prefs":{"always_on_top":true,"front_on_ring":false}}})");
    const std::string system_text = describe_error(std::make_error_code(std::errc::is_a_directory));
    EXPECT_EQ(host.next_non_event(), R"({"id":1,"err":")" + system_text + "\"}");
    host.send(R"({"id":2,"cmd":"get_window_prefs"})");
    EXPECT_EQ(host.next_non_event(), fresh_prefs_reply(2));  // no always-on-top request came between
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "window.json"));
}

TEST(Headless, StartUpFilesWithABadFieldGiveDefaultsAndStayByteIdentical) {
    TempDir dir;
    const std::map<std::string, std::string> files = {
        {"window.json", "{\"always_on_top\": true, \"front_on_ring\": false, \"close_to\": \"door\"}\n"},
        {"audio.json", R"({"input":"mic","echo_cancel":false})"},
        {"forward.json", R"({"enabled":true,"target":5})"},
        {"keys.json", R"({"count":16,"keys":[{"label":"x"}]})"},
        {"history.json", R"([{"id":"c1"}])"},
        {"contacts.json", "not json"},
    };
    for (const auto& [name, bytes] : files) ASSERT_TRUE(write_file_atomic(dir.path() / name, bytes).has_value());
    const auto before = folder_bytes(dir.path());
    {
        HeadlessProcess host({"--data", dir.path().string()});
        host.send(R"({"id":1,"cmd":"get_window_prefs"})");
        EXPECT_EQ(host.next_non_event(), fresh_prefs_reply(1));
        host.send(R"({"id":2,"harness":"quit"})");
        EXPECT_EQ(host.next_non_event(), R"({"id":2,"ok":null})");
        EXPECT_EQ(host.wait_exit(), 0);
    }
    EXPECT_EQ(folder_bytes(dir.path()), before);
}

TEST(Headless, HarnessLinesAndEndOfInput) {
    TempDir dir;
    HeadlessProcess host({"--data", dir.path().string(), "--resources", dir.path().string()});
    const std::pair<const char*, const char*> cases[] = {
        {R"({"id":1,"harness":"dialog","answer":"/tmp/a.vcf"})", R"({"id":1,"ok":null})"},
        {R"({"id":"two","harness":"dialog","answer":null})", R"({"id":"two","ok":null})"},
        {R"({"id":3,"harness":"dialog"})", R"({"id":3,"err":"dialog needs \"answer\": a path or null"})"},
        {R"({"id":4,"harness":"second-launch","args":"tel:1"})",
         R"({"id":4,"err":"second-launch needs \"args\": a list of texts"})"},
        {R"({"id":5,"harness":"reboot"})", R"({"id":5,"err":"unknown harness request reboot"})"},
        {R"({"id":6})", R"({"id":6,"err":"a line needs \"cmd\" or \"harness\""})"},
        {R"([1])", R"({"id":null,"err":"a line must be a JSON object"})"},
        {R"({"id":8,"cmd":7})", R"({"id":8,"err":"\"cmd\" must be a string"})"},
        // The id comes back as it was written, whatever number it is.
        {R"({"id":123456789012345678901234567890,"harness":"reboot"})",
         R"({"id":123456789012345678901234567890,"err":"unknown harness request reboot"})"},
        {R"({"id":-0,"harness":"reboot"})", R"({"id":-0,"err":"unknown harness request reboot"})"},
        {R"({"id" : 1.50e1 ,"harness":"reboot"})", R"({"id":1.50e1,"err":"unknown harness request reboot"})"},
        {R"({"id":1,"id":"\u0032","harness":"reboot"})", R"({"id":"\u0032","err":"unknown harness request reboot"})"},
    };
    for (const auto& [request, expected] : cases) {
        host.send(request);
        EXPECT_EQ(host.next_non_event(), std::string(expected)) << request;
    }
    host.send("{nope");
    const auto unreadable = host.next_non_event();
    ASSERT_TRUE(unreadable);
    EXPECT_TRUE(unreadable->starts_with(R"({"id":null,"err":"unreadable line: )")) << *unreadable;
    // A command still queued when input ends is answered before the exit.
    host.send(R"({"id":9,"cmd":"get_window_prefs"})");
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(), 0);
    // The engine start's event may come at any point; the last answer is the command's.
    std::string last_answer;
    for (const auto& l : host.seen()) {
        if (!l.starts_with("{\"event\":")) last_answer = l;
    }
    EXPECT_EQ(last_answer, fresh_prefs_reply(9));
}

TEST(Headless, RefusesABadCommandLine) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"--data"}, {"--credentials", "memory"}, {"--data", "/tmp/x", "--credentials", "file"}, {"--data", "/tmp/x", "--bogus", "1"},
             {"--data", "/tmp/x", "--dialog-lines", "yes"}}) {
        HeadlessProcess host(args);
        EXPECT_EQ(host.wait_exit(), 2);
    }
    // A test CA that cannot be read, or holds no certificate, is no anchor set.
    TempDir dir;
    const auto not_a_ca = dir.path() / "not-a-ca.pem";
    ASSERT_TRUE(write_file_atomic(not_a_ca, "-----BEGIN PRIVATE KEY-----\n"));
    for (const auto& ca : {dir.path() / "missing.pem", not_a_ca}) {
        HeadlessProcess host({"--data", (dir.path() / "data").string(), "--test-ca", ca.string()});
        EXPECT_EQ(host.wait_exit(), 2) << ca;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data")) << "refused before anything is made";
}

}  // namespace
}  // namespace solvani
