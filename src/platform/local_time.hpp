#pragma once

// Calendar time in the operating system's time zone, read at each call.

#include <cstdint>
#include <ctime>
#include <optional>

namespace solvani {

struct LocalTime {
    std::int64_t year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Unix seconds as local time; none when the system cannot represent it.
[[nodiscard]] std::optional<LocalTime> local_time(std::int64_t unix_secs);

namespace local_time_detail {
// The platform's conversion, after it has read the current zone.
[[nodiscard]] bool system_local_tm(std::int64_t unix_secs, std::tm& out);
}  // namespace local_time_detail

}  // namespace solvani
