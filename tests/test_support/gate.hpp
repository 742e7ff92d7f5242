#pragma once

// A gate that threads wait at until the test opens it, once. In place of
// std::latch, whose atomic wait in MinGW's libstdc++ 12 can miss its wake-up
// and hang the Windows build's tests.

#include <future>

namespace solvani {

class Gate {
public:
    void open() { opened_.set_value(); }
    void wait() const { open_.wait(); }

private:
    std::promise<void> opened_;
    std::shared_future<void> open_ = opened_.get_future().share();
};

}  // namespace solvani
