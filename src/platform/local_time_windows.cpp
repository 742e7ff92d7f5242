#include <ctime>

#include "platform/local_time.hpp"

namespace solvani {

std::optional<LocalTime> local_time(std::int64_t unix_secs) {
    // The CRT's 64-bit conversion covers the years up to 3000.
    const auto t = static_cast<__time64_t>(unix_secs);
    _tzset();
    std::tm tm{};
    if (_localtime64_s(&tm, &t) != 0) return std::nullopt;
    return LocalTime{.year = std::int64_t{tm.tm_year} + 1900,
                     .month = tm.tm_mon + 1,
                     .day = tm.tm_mday,
                     .hour = tm.tm_hour,
                     .minute = tm.tm_min,
                     .second = tm.tm_sec};
}

}  // namespace solvani
