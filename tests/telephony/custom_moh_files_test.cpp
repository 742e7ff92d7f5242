/*
 * Exercises two helpers on real temporary folders: one proposes a file name built from a time in
 * seconds that the folder does not use yet, the other clears moh-custom files out of the engine
 * folder. The first creates nothing, so the test writes each proposed file itself before asking
 * again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "telephony/custom_moh_files.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

// Directory iteration has no fixed order, hence the sort; it goes by bytes, which puts "Moh"
// before the lower-case names.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CustomMohFiles, ASecondInstallInTheSameSecondGetsItsOwnName) {
    TempDir dir;
    EXPECT_EQ(unused_custom_moh_name(dir.path(), 1700000000), "moh-custom-1700000000.wav");
    ASSERT_TRUE(write_file_atomic(dir.path() / "moh-custom-1700000000.wav", "RIFF"));
    EXPECT_EQ(unused_custom_moh_name(dir.path(), 1700000000), "moh-custom-1700000000-1.wav");
    ASSERT_TRUE(write_file_atomic(dir.path() / "moh-custom-1700000000-1.wav", "RIFF"));
    // The link points to nothing, so a check that follows links would call the name free. It must
    // count as taken, which moves the answer on to -3.
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "moh-custom-1700000000-2.wav");
    EXPECT_EQ(unused_custom_moh_name(dir.path(), 1700000000), "moh-custom-1700000000-3.wav");
    EXPECT_EQ(unused_custom_moh_name(dir.path(), 0), "moh-custom-0.wav");
}

TEST(CustomMohFiles, PruneDeletesEveryCustomNameButTheKeptOne) {
    TempDir dir;
    const auto engine = moh_engine_folder(dir.path());
    std::filesystem::create_directories(engine);
    // The exact prefix "moh-custom-" decides, whatever follows it: "moh-custom-x.txt" and the bare
    // "moh-custom-" are deleted, while "moh-custom" without the final hyphen and the capitalised
    // "Moh-custom-3.wav" stay.
    for (const char* name : {"moh.wav", "moh-custom-1.wav", "moh-custom-2.wav", "moh-custom-x.txt", "moh-custom-",
                             "moh-custom", "config", "Moh-custom-3.wav"}) {
        ASSERT_TRUE(write_file_atomic(engine / name, "x"));
    }
    prune_custom_moh_files(dir.path(), "moh-custom-2.wav");
    EXPECT_EQ(names_in(engine), (std::vector<std::string>{"Moh-custom-3.wav", "config", "moh-custom", "moh-custom-2.wav",
                                                          "moh.wav"}));
    // With no name to keep, the file spared by the first call goes too.
    prune_custom_moh_files(dir.path(), std::nullopt);
    EXPECT_EQ(names_in(engine), (std::vector<std::string>{"Moh-custom-3.wav", "config", "moh-custom", "moh.wav"}));

    TempDir empty;
    prune_custom_moh_files(empty.path(), std::nullopt);  // no engine folder yet: nothing to do
    EXPECT_TRUE(names_in(empty.path()).empty());
}

}  // namespace
}  // namespace solvani
