#pragma once

// What a test double was asked, one line each, written down from any thread
// and read back in order.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace solvani {

class RecordedLines {
public:
    void add(std::string line) {
        std::lock_guard guard(mutex_);
        lines_.push_back(std::move(line));
    }
    [[nodiscard]] std::vector<std::string> taken() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace solvani
