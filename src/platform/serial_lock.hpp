#pragma once

#include <mutex>

namespace solvani {

// A lock that guards no data, only serialises a sequence of steps.
class SerialLock {
public:
    [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

private:
    std::mutex mutex_;
};

}  // namespace solvani
