// When the background loop refreshes, on a clock of the test's own.

#include "portal/refresh_loop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

ProvState state_of(std::optional<std::uint64_t> last_check, std::uint64_t refresh_secs = 3600,
                   std::optional<std::string> last_error = std::nullopt) {
    ProvState s;
    s.server = "https://portale.example";
    s.activated_at = 1000;
    s.last_check = last_check;
    s.refresh_secs = refresh_secs;
    s.last_error = std::move(last_error);
    return s;
}

TEST(RefreshLoop, DueDecision) {
    struct Case {
        const char* what;
        ProvState state;
        bool first_pass;
        std::optional<std::uint64_t> now;
        bool due;
    };
    const Case cases[] = {
        {"first pass, checked a minute ago", state_of(10'000), true, 10'060, true},
        {"first pass, clock before 1970", state_of(10'000), true, std::nullopt, true},
        {"never checked", state_of(std::nullopt), false, 10'000, true},
        {"never checked, clock before 1970", state_of(std::nullopt), false, std::nullopt, true},
        {"interval not yet run out", state_of(10'000), false, 13'599, false},
        {"interval run out", state_of(10'000), false, 13'600, true},
        {"an interval below the floor counts as 300 s", state_of(10'000, 120), false, 10'299, false},
        {"the floor run out", state_of(10'000, 120), false, 10'300, true},
        {"after a failure, 300 s whatever the interval", state_of(10'000, 3600, "errore"), false, 10'300, true},
        {"after a failure, not before", state_of(10'000, 3600, "errore"), false, 10'299, false},
        {"checked in the future: the clock was set back", state_of(10'000), false, 9'000, true},
        {"clock before 1970", state_of(10'000), false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prov_refresh_due(c.state, c.first_pass, c.now), c.due) << c.what;
    }
}

// The test's time: each wait moves it on by its length and may change the
// world first; the loop ends after `waits` waits.
class TestClock final : public RefreshLoopClock {
public:
    TestClock(std::uint64_t start, std::size_t wait_count) : now_(start), waits_left_(wait_count) {}

    std::optional<std::uint64_t> now() override { return now_; }
    bool wait(std::chrono::milliseconds span) override {
        waits.push_back(span);
        now_ += static_cast<std::uint64_t>(span.count() / 1000);
        if (on_wait) on_wait(now_);
        return --waits_left_ > 0;
    }

    std::vector<std::chrono::milliseconds> waits;
    std::function<void(std::uint64_t)> on_wait;

private:
    std::uint64_t now_;
    std::size_t waits_left_;
};

struct LoopRun {
    TempDir dir;
    std::filesystem::path path = dir.path() / "provisioning.json";
    std::vector<std::uint64_t> refreshes;  // when each ran

    // A refresh that succeeds records its time, as the real one does.
    void run(TestClock& clock) {
        provisioning_refresh_loop(path, RefreshLoopTiming{}, clock, [&] {
            const std::uint64_t now = *clock.now();
            refreshes.push_back(now);
            auto state = load_prov_state(path);
            state->last_check = now;
            ASSERT_TRUE(save_prov_state(path, *state));
        });
    }
};

TEST(RefreshLoop, AStartRefreshesAfterFiveSecondsThenOncePerInterval) {
    LoopRun run;
    ASSERT_TRUE(save_prov_state(run.path, state_of(9'940, 300)));  // checked a minute before the start
    TestClock clock(10'000, 14);
    run.run(clock);
    EXPECT_EQ(clock.waits.front(), 5s);
    EXPECT_EQ(std::vector(clock.waits.begin() + 1, clock.waits.end()), std::vector<std::chrono::milliseconds>(13, 60s));
    EXPECT_EQ(run.refreshes, (std::vector<std::uint64_t>{10'005, 10'305, 10'605}));
}

// Activated ten minutes after a start: the first pass had nothing to do, so
// the next refresh waits for the activation's interval to run out.
TEST(RefreshLoop, AnActivationDuringTheRunIsRefreshedOneIntervalLater) {
    LoopRun run;
    TestClock clock(10'000, 18);
    clock.on_wait = [&](std::uint64_t now) {
        if (now == 10'605) {
            ASSERT_TRUE(save_prov_state(run.path, state_of(now, 300)));
        }
    };
    run.run(clock);
    EXPECT_EQ(run.refreshes, std::vector<std::uint64_t>{10'905});
}

TEST(RefreshLoop, EndsAtTheFirstWaitThatSaysSo) {
    LoopRun run;
    ASSERT_TRUE(save_prov_state(run.path, state_of(std::nullopt)));
    TestClock clock(10'000, 1);
    run.run(clock);
    EXPECT_TRUE(run.refreshes.empty());
    EXPECT_EQ(clock.waits, std::vector<std::chrono::milliseconds>{5s});
}

}  // namespace
}  // namespace solvani
