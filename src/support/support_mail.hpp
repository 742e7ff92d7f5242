#pragma once

// The support e-mail: the user's subject and description, optionally with
// the technical data, packed into a mailto: link to the support address that
// the user's mail program opens as a prepared message.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "support/support_address.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

inline constexpr std::size_t mailto_limit = 1900;  // bytes

// The UTF-8 bytes with everything but A-Z, a-z, 0-9 and "-._~" as %XX
// (upper-case hexadecimal): a blank is %20, never "+".
[[nodiscard]] std::string percent_encode(std::string_view text);

// "mailto:{address}?subject={subject}&body={body}", the address as it is.
// While the link is longer than `max_bytes` the body loses about a tenth of
// its characters, back to its last line break, and ends in "\n[…]"; a pass
// that changes nothing (the address and subject fill nearly all of it) or an
// empty body leaves the link longer.
[[nodiscard]] std::string build_mailto(std::string_view subject, std::string_view body, std::size_t max_bytes,
                                       std::string_view address = support_address);

// The link of the support e-mail: the input checked as a ticket's (priority
// "media"), the subject "[Solvani] {oggetto}", the description and, with
// `allega`, the technical data without the engine log. Fails with the input
// check's text.
[[nodiscard]] std::expected<std::string, std::string> support_mail_link(TelephonyContext& ctx, std::string_view oggetto,
                                                                        std::string_view descrizione, bool allega);

}  // namespace solvani
