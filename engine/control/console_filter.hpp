#pragma once

// The engine's standard error, passed on to where it went before (engine.log)
// without the lines that end in a carriage return: the menu module redraws
// its call status line that way ten times a second, which would otherwise
// fill the log that the back end shows.

#include <thread>

namespace solvani::sip_engine {

class ConsoleFilter {
public:
    ConsoleFilter();
    ConsoleFilter(const ConsoleFilter&) = delete;
    ConsoleFilter& operator=(const ConsoleFilter&) = delete;
    // Puts standard error back and joins the filter's thread.
    ~ConsoleFilter();

private:
    int original_ = -1;
    int read_end_ = -1;
    std::thread thread_;
};

}  // namespace solvani::sip_engine
