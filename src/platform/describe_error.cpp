#include "platform/describe_error.hpp"

namespace solvani {

namespace {

// The wording of an error. The C library that MinGW programs use names only
// the classic errors: the network ones that the socket layer reports as
// portable codes (a time-out, a refused connection) would read "Unknown
// error", so those are worded here.
std::string wording(const std::error_code& ec) {
#ifdef _WIN32
    if (ec.category() == std::generic_category()) {
        switch (static_cast<std::errc>(ec.value())) {
            case std::errc::timed_out: return "Connection timed out";
            case std::errc::connection_refused: return "Connection refused";
            default: break;
        }
    }
#endif
    return ec.message();
}

}  // namespace

std::string describe_error(const std::error_code& ec) { return wording(ec) + " (os error " + std::to_string(ec.value()) + ")"; }

}  // namespace solvani
