#pragma once

// A thread that calls its function once every period, on a steady schedule:
// the clock of the silent device that stands in for a sound card in tests.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace solvani::sip_engine {

class PacedTicker {
public:
    PacedTicker(std::chrono::microseconds period, std::function<void()> tick);
    PacedTicker(const PacedTicker&) = delete;
    PacedTicker& operator=(const PacedTicker&) = delete;
    // Stops and joins the thread; the function is not called afterwards.
    ~PacedTicker();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace solvani::sip_engine
