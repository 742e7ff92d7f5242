/*
 * Runs a function periodically on its own thread until destruction.
 */
#include "common/paced_ticker.hpp"

namespace solvani::sip_engine {

PacedTicker::PacedTicker(std::chrono::microseconds period, std::function<void()> tick) {
    thread_ = std::thread([this, period, tick = std::move(tick)] {
        auto next = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            tick();
            // Each deadline is counted from the last one, not from now, so delays do not add up;
            // after a slow tick the next ones follow at once until the schedule is met.
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
}

PacedTicker::~PacedTicker() {
    // The join may wait for a running tick and up to one period of sleep.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace solvani::sip_engine
