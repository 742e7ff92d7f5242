#include <ctime>

#include "platform/local_time.hpp"

namespace solvani {

std::optional<LocalTime> local_time(std::int64_t unix_secs) {
    const auto t = static_cast<std::time_t>(unix_secs);
    if (static_cast<std::int64_t>(t) != unix_secs) return std::nullopt;
    // localtime_r need not look at the zone again: a changed zone counts from
    // the next call.
    ::tzset();
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
    return LocalTime{.year = std::int64_t{tm.tm_year} + 1900,
                     .month = tm.tm_mon + 1,
                     .day = tm.tm_mday,
                     .hour = tm.tm_hour,
                     .minute = tm.tm_min,
                     .second = tm.tm_sec};
}

}  // namespace solvani
