/*
 * Turns a typed or stored portal address into the one form that is kept, or refuses it with a
 * message. Trimming comes first, then the scheme and host are matched on a lower-cased copy, and
 * last the characters of the address itself are checked. That last check looks up "://" without
 * testing the result, which holds only because the scheme check has passed before it.
 */
#include "portal/server_url.hpp"

#include <array>

#include "text/ascii_case.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// After a local host only the end, a path or a port of 1 to 5 digits may
// follow: "http://localhost:80@evil.example" names another host.
bool local_form_ends_well(std::string_view rest) {
    if (rest.empty() || rest.front() == '/') return true;
    if (rest.front() != ':') return false;
    std::size_t digits = 0;
    while (digits + 1 < rest.size() && is_digit(rest[digits + 1])) ++digits;
    if (digits < 1 || digits > 5) return false;
    // Drops the colon and the digits: ":8080/x" has 4 digits, so five characters go and "/x"
    // remains.
    rest.remove_prefix(digits + 1);
    return rest.empty() || rest.front() == '/';
}

bool scheme_accepted(std::string_view lower) {
    static constexpr std::string_view https = "https://";
    if (lower.starts_with(https)) return lower.size() > https.size() && lower[https.size()] != '/';
    static constexpr std::array<std::string_view, 3> local = {"http://localhost", "http://127.0.0.1", "http://[::1]"};
    for (auto form : local) {
        if (lower.starts_with(form)) return local_form_ends_well(lower.substr(form.size()));
    }
    return false;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool characters_allowed(std::string_view address) {
    for (std::size_t pos = 0; pos < address.size();) {
        const char32_t c = utf8_next(address, pos);
        if (is_unicode_white_space(c) || is_control(c) || c == '?' || c == '#' || c == '\\') return false;
    }
    const auto host_start = address.find("://") + 3;
    // Without a "/" after the host the length runs past the end and substr stops at the end of the
    // address. An "@" in the path is left alone.
    const auto authority = address.substr(host_start, address.find('/', host_start) - host_start);
    return authority.find('@') == std::string_view::npos;
}

}  // namespace

std::expected<std::string, PortalError> normalize_server_url(std::string_view typed) {
    std::string_view address = trim_white_space(typed);
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    if (address.empty() || !scheme_accepted(ascii_lower(address))) {
        return std::unexpected(PortalError::message(std::string(portal_https_required_text)));
    }
    if (!characters_allowed(address)) return std::unexpected(PortalError::message(std::string(portal_bad_address_text)));
    return std::string(address);
}

}  // namespace solvani
