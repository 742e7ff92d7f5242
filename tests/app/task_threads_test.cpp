/*
 * Checks how the worker pool and the command thread stop: work accepted earlier still runs, later
 * posts are refused, and a task may itself call stop. A Gate holds the tasks back so that a stop
 * can be watched while work is outstanding, and waits have time limits so that a hang becomes a
 * failed check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "app/task_threads.hpp"
#include "test_support/gate.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, StopRunsEveryTaskPostedBeforeItAndRefusesLaterOnes) {
    WorkerPool pool;
    Gate release;
    std::atomic<int> ran{0};
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(pool.post([&] {
            release.wait();
            ++ran;
        }));
    }
    // stop() blocks until the tasks are through, and they wait for the gate, so it needs a thread
    // of its own or the test would never reach release.open().
    auto stopping = std::async(std::launch::async, [&] { pool.stop(); });
    PostResult late;
    // There is no signal for the moment the stop begins, so empty tasks are posted until one is
    // refused. Those accepted before that do not touch the count.
    for (const auto until = std::chrono::steady_clock::now() + 10s; late && std::chrono::steady_clock::now() < until;) {
        late = pool.post([] {});
    }
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().stopping);
    EXPECT_EQ(stopping.wait_for(0ms), std::future_status::timeout);  // the tasks still wait
    release.open();
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ran, 40);
}

TEST(CommandThread, StopRunsTheQueueInOrder) {
    CommandThread commands;
    Gate release;
    std::vector<int> order;
    // The first task blocks the thread, so the next twenty pile up in the queue before the stop.
    ASSERT_TRUE(commands.post([&] { release.wait(); }));
    // i is captured by value; a reference would outlive the loop variable.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(commands.post([&order, i] { order.push_back(i); }));
    auto stopping = std::async(std::launch::async, [&] { commands.stop(); });
    PostResult late;
    for (const auto until = std::chrono::steady_clock::now() + 10s; late && std::chrono::steady_clock::now() < until;) {
        late = commands.post([] {});
    }
    EXPECT_FALSE(late);
    release.open();
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
}

// A task that ends the program stops the threads from inside: nothing is
// detached, nothing terminates, and the owner's own stop joins them all.
TEST(TaskThreads, StoppedFromOneOfTheirOwnTasks) {
    auto pool = std::make_unique<WorkerPool>();
    auto commands = std::make_unique<CommandThread>();
    std::promise<void> pool_stopped, commands_stopped;
    ASSERT_TRUE(pool->post([&] {
        // Here stop() runs on one of the threads it stops, so it must return without waiting for
        // its own thread.
        pool->stop();
        pool_stopped.set_value();
    }));
    ASSERT_TRUE(commands->post([&] {
        commands->stop();
        commands_stopped.set_value();
    }));
    EXPECT_EQ(pool_stopped.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(commands_stopped.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(pool->post([] {}));
    EXPECT_FALSE(commands->post([] {}));
    // Destroying the owners from outside is the last step, after both inner stops have returned.
    pool.reset();
    commands.reset();
}

TEST(TaskThreads, ATaskThatThrowsIsReportedAndTheNextOneRuns) {
    CommandThread commands;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(commands.post([] { throw std::runtime_error("rotto"); }));
    std::promise<void> next;
    ASSERT_TRUE(commands.post([&] { next.set_value(); }));
    EXPECT_EQ(next.get_future().wait_for(10s), std::future_status::ready);
    // The thread is stopped before the capture is read, so nothing can still be writing to the
    // error stream.
    commands.stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "solvani: thread commands: uncaught exception: rotto\n");
}

}  // namespace
}  // namespace solvani
