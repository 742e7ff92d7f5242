/*
 * Turns the C library's calendar fields into LocalTime: tm_year counts from 1900 and tm_mon from
 * 0, so 124 and 0 become 2024 and 1.
 */
#include "platform/local_time.hpp"

namespace solvani {

std::optional<LocalTime> local_time(std::int64_t unix_secs) {
    std::tm tm{};
    if (!local_time_detail::system_local_tm(unix_secs, tm)) return std::nullopt;
    return LocalTime{.year = std::int64_t{tm.tm_year} + 1900,
                     .month = tm.tm_mon + 1,
                     .day = tm.tm_mday,
                     .hour = tm.tm_hour,
                     .minute = tm.tm_min,
                     .second = tm.tm_sec};
}

}  // namespace solvani
