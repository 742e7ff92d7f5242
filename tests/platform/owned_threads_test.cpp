/*
 * Drives OwnedThreads through spawning, a throwing body, the joining of finished threads, and
 * closing from outside as well as from one of its own threads. Gates, promises and futures put the
 * threads in a known order, so most checks do not depend on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "platform/owned_threads.hpp"
#include "test_support/gate.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

TEST(OwnedThreads, ClosingJoinsEveryThreadAndRefusesNewOnes) {
    std::atomic<int> finished{0};
    Gate release;
    auto threads = std::make_unique<OwnedThreads>();
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(threads->spawn("worker", [&] {
            release.wait();
            ++finished;
        }));
    }
    EXPECT_EQ(threads->running(), 8U);
    auto closing = std::async(std::launch::async, [&] { threads->close_and_join(); });
    // The wait also gives the asynchronous call time to begin closing; without it the "late" spawn
    // below could still be accepted. That refusal comes while eight bodies are blocked, so closing
    // takes effect before the joins are over.
    EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);  // they still run
    EXPECT_EQ(threads->spawn("late", [] {}), std::unexpected(std::string("the program is closing")));
    release.open();
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(finished, 8);
    EXPECT_EQ(threads->running(), 0U);
}

TEST(OwnedThreads, AThrowingBodyIsReportedAndEndsOnlyItsThread) {
    OwnedThreads threads;
    // The capture starts before the first throw and ends after close_and_join, so both reports
    // have been written when it is read.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(threads.spawn("thrower", [] { throw std::runtime_error("guasto"); }));
    // An int has no what() text, so this thread takes the fixed wording.
    ASSERT_TRUE(threads.spawn("thrower", [] { throw 42; }));
    std::promise<void> ran;
    ASSERT_TRUE(threads.spawn("after", [&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    threads.close_and_join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("solvani: thread thrower: uncaught exception: guasto\n"), std::string::npos) << err;
    EXPECT_NE(err.find("solvani: thread thrower: uncaught exception: (not a standard exception)\n"),
              std::string::npos)
        << err;
}

TEST(OwnedThreads, FinishedThreadsAreJoinedAsNewOnesStart) {
    OwnedThreads threads;
    for (int i = 0; i < 200; ++i) {
        std::promise<void> done;
        auto seen = done.get_future();
        ASSERT_TRUE(threads.spawn("short", [&done] { done.set_value(); }));
        seen.wait();
    }
    // At most the last one is still on its way out.
    EXPECT_LE(threads.running(), 1U);
}

TEST(OwnedThreads, ClosedFromOneOfItsOwnThreadsJoinsTheOthers) {
    auto threads = std::make_unique<OwnedThreads>();
    std::atomic<bool> other_done{false};
    Gate other_started;
    ASSERT_TRUE(threads->spawn("other", [&] {
        other_started.open();
        // The pause keeps this thread busy while the closer runs: a close that did not wait for it
        // would most likely read other_done as false.
        std::this_thread::sleep_for(20ms);
        other_done = true;
    }));
    other_started.wait();
    std::promise<bool> closed_inside;
    ASSERT_TRUE(threads->spawn("closer", [&] {
        // A thread cannot join itself, so this call has to return with the closer still running;
        // that one is left for the reset below.
        threads->close_and_join();
        closed_inside.set_value(other_done.load());
    }));
    auto result = closed_inside.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    threads.reset();  // joins the closer itself
}

}  // namespace
}  // namespace solvani
