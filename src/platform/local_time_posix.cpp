#include "platform/local_time.hpp"

namespace solvani::local_time_detail {

bool system_local_tm(std::int64_t unix_secs, std::tm& out) {
    const auto t = static_cast<std::time_t>(unix_secs);
    if (static_cast<std::int64_t>(t) != unix_secs) return false;
    // localtime_r need not look at the zone again: a changed zone counts from
    // the next call.
    ::tzset();
    return ::localtime_r(&t, &out) != nullptr;
}

}  // namespace solvani::local_time_detail
