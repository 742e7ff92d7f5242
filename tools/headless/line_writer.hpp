#pragma once

// Whole lines to standard output (or another descriptor) from any thread, in the order posted.
// Posting never blocks on the pipe: a reader that falls behind cannot stall
// the thread that produced the line.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace solvani {

class LineWriter {
public:
    explicit LineWriter(int fd = 1);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    void post(std::string line);
    // Writes what is queued and ends the thread; later lines are dropped.
    void close();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    bool closing_ = false;
    int fd_;
    std::thread thread_;
};

}  // namespace solvani
