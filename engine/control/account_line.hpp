#pragma once

// What the engine checks in an account line before the user agent gets it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace solvani::sip_engine {

struct AccountLineFacts {
    // The address or an outbound proxy would be reached over TLS.
    bool uses_tls = false;
    // ";regint=" when given (the user agent's own default applies otherwise).
    std::optional<std::uint32_t> regint;
};

// Reads `["display"] <address>;param=value;...`; a line without an address
// in angle brackets is refused with "indirizzo dell'account non valido".
[[nodiscard]] std::expected<AccountLineFacts, std::string> inspect_account_line(std::string_view line);

}  // namespace solvani::sip_engine
