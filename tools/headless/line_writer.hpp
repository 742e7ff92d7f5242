#pragma once

// Whole lines to standard output from any thread, in the order posted.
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
    LineWriter();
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
    std::thread thread_;
};

}  // namespace solvani
