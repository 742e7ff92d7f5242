#include <gtest/gtest.h>

#include <vector>

#include <filesystem>
#include <fstream>

#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "platform/input_file.hpp"
#include "platform/random.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
    TempDir dir;
    const auto path = dir.path() / "accounts.json";
    ASSERT_TRUE(write_file_atomic(path, "first version, longer"));
    ASSERT_TRUE(write_file_atomic(path, "second"));
    EXPECT_EQ(read_file(path).value(), "second");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "accounts.json.tmp"));
}

TEST(AtomicFile, AFailedWriteKeepsTheOldContent) {
    TempDir dir;
    const auto path = dir.path() / "keys.json";
    ASSERT_TRUE(write_file_atomic(path, "old"));
    // The temporary name is taken by a folder: nothing may be replaced.
    std::filesystem::create_directory(dir.path() / "keys.json.tmp");
    auto r = write_file_atomic(path, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(read_file(path).value(), "old");
    EXPECT_EQ(r.error(), std::make_error_code(std::errc::is_a_directory));
    EXPECT_EQ(describe_error(r.error()), "Is a directory (os error 21)");

    // A folder in the file's own place: the rename is refused and leaves no temporary behind.
    const auto blocked = dir.path() / "window.json";
    std::filesystem::create_directory(blocked);
    auto onto_folder = write_file_atomic(blocked, "{}");
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error(), std::make_error_code(std::errc::is_a_directory));
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "window.json.tmp"));
}

// Both readers: the whole-file one and the piecewise one of the audio decoder.
TEST(AtomicFile, OnlyARegularFileIsRead) {
    TempDir dir;
    std::vector<std::pair<std::filesystem::path, std::errc>> cases = {
        {dir.path() / "none", std::errc::no_such_file_or_directory},
        {dir.path(), std::errc::is_a_directory},
    };
    if (have_fifos) {
        ASSERT_TRUE(make_fifo(dir.path() / "fifo"));
        // Not waited for: nobody will ever write to it.
        cases.emplace_back(dir.path() / "fifo", std::errc::invalid_argument);
        // A device that never ends, behind an audio file's name.
        std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.mp3");
        cases.emplace_back(dir.path() / "zero.mp3", std::errc::invalid_argument);
    }
#ifdef _WIN32
    cases.emplace_back("NUL", std::errc::invalid_argument);  // a device, not a file on disk
#endif
    for (const auto& [path, expected] : cases) {
        auto r = read_file(path);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), expected) << path;
        auto opened = InputFile::open(path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error(), expected) << path;
    }
    ASSERT_TRUE(write_file_atomic(dir.path() / "plain", "abc"));
    auto plain = InputFile::open(dir.path() / "plain");
    ASSERT_TRUE(plain);
    std::byte buf[8];
    EXPECT_EQ(plain->read(buf).value(), 3u);
}

TEST(AtomicFile, APrefixStopsAtItsLimit) {
    TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir.path() / "f", std::string(200000, 'x') + "end"));
    EXPECT_EQ(read_file_prefix(dir.path() / "f", 70000).value(), std::string(70000, 'x'));
    EXPECT_EQ(read_file_prefix(dir.path() / "f", 1000000).value().size(), 200003u);
    EXPECT_EQ(read_file_prefix(dir.path() / "f", 0).value(), "");
}

TEST(Random, GivesLowerCaseHexOfTheAskedLength) {
    auto a = random_hex(8).value();
    auto b = random_hex(8).value();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace solvani
