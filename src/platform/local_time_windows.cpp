#include "platform/local_time.hpp"

namespace solvani::local_time_detail {

bool system_local_tm(std::int64_t unix_secs, std::tm& out) {
    // The CRT's 64-bit conversion covers the years up to 3000.
    const auto t = static_cast<__time64_t>(unix_secs);
    _tzset();
    return _localtime64_s(&out, &t) == 0;
}

}  // namespace solvani::local_time_detail
