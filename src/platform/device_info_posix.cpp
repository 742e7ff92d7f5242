/*
 * Reads the host name through gethostname.
 */
#include "platform/device_info.hpp"

#include <unistd.h>

#include <climits>

#include "text/utf8.hpp"

namespace solvani {

std::optional<std::string> system_host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero, as a cut name may lack its terminator.
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    std::string out(name);
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
}

}  // namespace solvani
