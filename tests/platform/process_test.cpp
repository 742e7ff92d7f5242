// Child processes and loopback sockets as the engine link uses them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/files.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

ProcessSpec spec_of(std::filesystem::path program, std::vector<std::string> args) {
    ProcessSpec spec;
    spec.program = std::move(program);
    spec.args = std::move(args);
    return spec;
}

// Waits until the child has replaced itself with `program`.
bool wait_for_exec(NativePid pid, const std::filesystem::path& program) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        std::error_code ec;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(ProcessTest, ChildGetsOnlyItsStandardStreamsFolderAndEnvironment) {
    TempDir dir;
    // A descriptor opened without close-on-exec must still stay with us.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    ProcessSpec spec = spec_of("/bin/sleep", {"30"});
    spec.working_dir = dir.path();
    spec.extra_env = {{"SOLVANI_TEST_VALUE", "v1"}};
    spec.output_file = dir.path() / "out.log";
    auto child = spawn_process(spec);
    ::close(leaky);
    ASSERT_TRUE(child) << child.error().message();
    const NativePid pid = child->pid();
    ASSERT_TRUE(wait_for_exec(pid, std::filesystem::canonical("/bin/sleep")));
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);

    // The program may open files of its own for a moment while it starts.
    const std::set<std::string> standard{"0", "1", "2"};
    std::set<std::string> fds;
    for (const auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        fds.clear();
        for (const auto& e : std::filesystem::directory_iterator(proc / "fd")) fds.insert(e.path().filename().string());
        if (fds == standard) break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(fds, standard);
    EXPECT_EQ(std::filesystem::read_symlink(proc / "fd/0"), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(proc / "fd/1"), dir.path() / "out.log");
    EXPECT_EQ(std::filesystem::read_symlink(proc / "fd/2"), dir.path() / "out.log");
    EXPECT_EQ(std::filesystem::read_symlink(proc / "cwd"), dir.path());
    // The new program's environment becomes readable a moment after its
    // executable does.
    const std::string wanted = std::string("SOLVANI_TEST_VALUE=v1") + '\0';
    std::string env;
    for (const auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        env = slurp(proc / "environ");
        if (!env.empty()) break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_NE(env.find(wanted), std::string::npos);

    EXPECT_EQ(child->try_wait(), false);
    EXPECT_EQ(child->exit_status(), std::nullopt);
    ASSERT_TRUE(child->kill());
    ASSERT_TRUE(child->wait());
    EXPECT_EQ(child->try_wait(), true);
    EXPECT_EQ(child->exit_status(), 128 + SIGKILL);
    EXPECT_TRUE(child->kill());  // an ended child: nothing to do, no error
}

TEST(ProcessTest, BothStreamsShareTheOutputFile) {
    TempDir dir;
    ProcessSpec spec = spec_of("/bin/sh", {"-c", "echo out; echo err >&2; echo out2"});
    spec.output_file = dir.path() / "log";
    auto child = spawn_process(spec);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait());
    EXPECT_EQ(child->exit_status(), 0);
    EXPECT_EQ(slurp(dir.path() / "log"), "out\nerr\nout2\n");
}

TEST(ProcessTest, MissingProgramIsAnError) {
    auto child = spawn_process(spec_of("/nonexistent/engine", {}));
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
}

TEST(ProcessTest, DroppingAProcessEndsIt) {
    NativePid pid = 0;
    {
        auto child = spawn_process(spec_of("/bin/sleep", {"30"}));
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    // Reaped: the pid names no process of ours any more.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ProcessTest, PipedChildKeepsItsStreamsApartAndEachEndsWithTheChild) {
    // A megabyte on each stream fills both pipes many times over: only two
    // readers at once let the child finish, and each sees the end of its
    // stream only if no other copy of the write end stays open with us.
    auto child = spawn_piped_process(spec_of(
        "/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2; cat"}));
    ASSERT_TRUE(child) << child.error().message();
    auto out = std::async(std::launch::async, [&] { return read_pipe_to_end(child->out); });
    auto err = std::async(std::launch::async, [&] { return read_pipe_to_end(child->err); });
    if (out.wait_for(20s) != std::future_status::ready || err.wait_for(20s) != std::future_status::ready) {
        // A reader that never ends cannot be joined: stop here, loudly.
        std::fputs("piped child: a stream did not end\n", stderr);
        std::abort();
    }
    EXPECT_EQ(out.get(), std::string(1048576, 'o'));
    EXPECT_EQ(err.get(), std::string(1048576, 'e'));
    // `cat` ended at once: its input is the null device.
    EXPECT_TRUE(child->process.wait());
}

}  // namespace
}  // namespace solvani
