/*
 * Turns typed or clicked text into a SIP address, or into a message for the user. The text is
 * trimmed and loses a tel: or callto: prefix, then takes one of two paths: an address with a
 * scheme or an @ is checked and otherwise kept, while anything else is read as a number and joined
 * to the account's domain.
 */
#include "telephony/dial_target.hpp"

#include <fmt/format.h>

#include "text/ascii_case.hpp"
#include "text/engine_value.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

using Refusal = std::unexpected<std::string>;

// Ignores case, so "SIP:anna@pbx" keeps its own scheme and does not get a second one. On a shorter
// text substr simply yields what there is.
bool has_sip_scheme(std::string_view r) {
    return ascii_lower(r.substr(0, 4)) == "sip:" || ascii_lower(r.substr(0, 5)) == "sips:";
}

// Only "sip:" and "sips:" are schemes: "sipario@pbx" is a user name.
std::expected<std::string, std::string> sip_address(std::string_view r) {
    std::string address = has_sip_scheme(r) ? std::string(r) : "sip:" + std::string(r);
    for (std::size_t pos = 0; pos < address.size();) {
        const char32_t c = utf8_next(address, pos);
        // White space, quotes and angle brackets delimit addresses in SIP headers, so they cannot
        // be part of one here.
        if (is_unicode_white_space(c) || is_control_character(c) || c == U'"' || c == U'<' || c == U'>') {
            return Refusal(std::string(bad_sip_address_text));
        }
    }
    return address;
}

std::expected<std::string, std::string> number_address(std::string_view r, std::string_view domain) {
    std::string digits;
    for (std::size_t pos = 0; pos < r.size();) {
        const std::size_t at = pos;
        const char32_t c = utf8_next(r, pos);
        if ((c >= U'0' && c <= U'9') || c == U'*') {
            digits += static_cast<char>(c);
        } else if (c == U'#') {
            digits += "%23";
        } else if (c == U'+' && at == 0) {
            digits += '+';
        } else if (c == U' ' || c == U'(' || c == U')' || c == U'-' || c == U'.' || c == U'/') {
            continue;
        } else {
            // The slice from `at` to `pos` is the whole UTF-8 character, so the message does not
            // show half of one.
            return Refusal(fmt::format("Carattere non valido nel numero: «{}»", r.substr(at, pos - at)));
        }
    }
    // Text made only of separators, or a lone +, leaves nothing to dial and counts as empty.
    if (digits.empty() || digits == "+") return Refusal(std::string(empty_target_text));
    return fmt::format("sip:{}@{}", digits, domain);
}

}  // namespace

std::expected<std::string, std::string> normalize_dial_target(std::string_view text, std::string_view domain) {
    std::string_view r = trim_white_space(text);
    if (r.empty()) return Refusal(std::string(empty_target_text));
    if (r.size() > 3 && r.starts_with("tel:")) {
        r.remove_prefix(4);
    } else if (r.size() >= 7 && r.starts_with("callto:")) {
        r.remove_prefix(7);
    }
    // Tested after the prefix is gone: "callto:anna@pbx" arrives here as "anna@pbx" and becomes
    // "sip:anna@pbx", without the account's domain.
    if (r.starts_with("sip:") || r.starts_with("sips:") || r.find('@') != std::string_view::npos) {
        return sip_address(r);
    }
    return number_address(r, domain);
}

}  // namespace solvani
