#pragma once

// The help desk of the service portal: the same HTTPS server that provisions
// the PC, reached with the PC's device token. Five blocking calls, each one
// request; every outcome becomes a help-desk record or a SupportError.
//
// The portal's address is checked by the portal's own address rule before
// anything is sent, so the token goes only to the host that address names;
// a redirect is never followed (it is a failure like any other unexpected
// status). The client keeps no state and takes no lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"
#include "platform/trust_anchors.hpp"
#include "support/helpdesk_records.hpp"
#include "support/support_error.hpp"

namespace solvani {

inline constexpr std::chrono::milliseconds helpdesk_timeout{20000};

// What the requests are sent with: the trust anchors (which outlive the link),
// the time-out of the whole exchange, which tests shorten, and the program's
// exit, which ends any exchange.
struct HelpdeskLink {
    const TrustAnchors& anchors;
    std::chrono::milliseconds timeout = helpdesk_timeout;
    std::stop_token stop{};
};

inline constexpr std::string_view reply_empty_text = "Il messaggio è vuoto";
inline constexpr std::size_t reply_limit = 8000;  // characters

// The normalised portal address; the address rule's text as a Message.
[[nodiscard]] std::expected<std::string, SupportError> support_base_url(std::string_view server);

// One GET or POST (the body written as indented JSON, keys in byte order) to
// the base URL followed by `path`; the reply as map_portal_status reads it.
[[nodiscard]] std::expected<JsonValue, SupportError> portal_get(const HelpdeskLink& link, std::string_view server,
                                                                std::string_view token, std::string_view path);
[[nodiscard]] std::expected<JsonValue, SupportError> portal_post(const HelpdeskLink& link, std::string_view server,
                                                                 std::string_view token, std::string_view path,
                                                                 const JsonValue& body);

// 200/201: the parsed body (null when blank); 400/409/422: the body's message
// or "Il portale ha rifiutato la richiesta"; 401/410: NotActivated; 404:
// NotFound; 429: "Troppe richieste…"; anything else, redirects included:
// Unreachable "il portale ha risposto {status}[: {message}]".
[[nodiscard]] std::expected<JsonValue, SupportError> map_portal_status(std::uint16_t status, std::string_view body);

// The first of "detail", "error", "message" holding a text, unless that text
// is blank; none for a body that is not a JSON object.
[[nodiscard]] std::optional<std::string> portal_error_text(std::string_view body);

// A 404 means the help desk is not offered: enabled false, no error.
[[nodiscard]] std::expected<SupportInfo, SupportError> support_info(const HelpdeskLink& link, std::string_view server,
                                                                    std::string_view token);
[[nodiscard]] std::expected<std::vector<Ticket>, SupportError> list_tickets(const HelpdeskLink& link,
                                                                            std::string_view server,
                                                                            std::string_view token, bool aperti);
// The ticket without the help desk's internal notes.
[[nodiscard]] std::expected<TicketDetail, SupportError> get_ticket(const HelpdeskLink& link, std::string_view server,
                                                                   std::string_view token, std::uint64_t id);
// Checks the input first (nothing is sent when it fails); `contesto` is the
// ticket context object.
[[nodiscard]] std::expected<Created, SupportError> create_ticket(const HelpdeskLink& link, std::string_view server,
                                                                 std::string_view token, std::string_view oggetto,
                                                                 std::string_view descrizione,
                                                                 std::string_view priorita, const JsonValue& contesto);
// The text trimmed, not empty, at most 8000 characters (checked before
// anything else); the ticket after the reply, without internal notes.
[[nodiscard]] std::expected<TicketDetail, SupportError> reply_ticket(const HelpdeskLink& link, std::string_view server,
                                                                     std::string_view token, std::uint64_t id,
                                                                     std::string_view testo);

// A JSON object read as TicketDetail; anything else is BadResponse.
[[nodiscard]] std::expected<TicketDetail, SupportError> parse_ticket_detail(const JsonValue& value);

}  // namespace solvani
