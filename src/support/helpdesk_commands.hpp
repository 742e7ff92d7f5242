#pragma once

// What the support view asks of the help desk: whether tickets go through the
// portal (with the technical data to show), and the PC's tickets. Each call
// first reads the portal address and device token of the activated PC; a PC
// that is not activated gets the support address to write to instead. No
// lock of the application state is held while the portal answers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/json_value.hpp"
#include "support/helpdesk_client.hpp"
#include "support/helpdesk_records.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

// "Questo PC non è attivato con il portale: scrivi all'assistenza ({address})".
[[nodiscard]] std::string not_activated_text();

// The `contesto` of a new ticket, keys in byte order: dati_tecnici (the
// technical data with the engine log when `allega`, else null), dispositivo,
// linee (the enabled accounts' addresses), os, prodotto, versione.
[[nodiscard]] JsonValue ticket_context(TelephonyContext& ctx, bool allega);

// Never fails: a portal failure is its `error`.
[[nodiscard]] SupportStatus support_status(TelephonyContext& ctx, const HelpdeskLink& link);

// The replies as the page takes them (compact JSON), or the error text.
[[nodiscard]] std::expected<std::string, std::string> support_create(TelephonyContext& ctx, const HelpdeskLink& link,
                                                                     std::string_view oggetto,
                                                                     std::string_view descrizione,
                                                                     std::string_view priorita, bool allega);
[[nodiscard]] std::expected<std::string, std::string> support_list(TelephonyContext& ctx, const HelpdeskLink& link,
                                                                   bool aperti);
[[nodiscard]] std::expected<std::string, std::string> support_ticket(TelephonyContext& ctx, const HelpdeskLink& link,
                                                                     std::uint64_t id);
[[nodiscard]] std::expected<std::string, std::string> support_reply(TelephonyContext& ctx, const HelpdeskLink& link,
                                                                    std::uint64_t id, std::string_view testo);

}  // namespace solvani
