#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_record.hpp"

namespace solvani {

// The help desk's records, read from the portal's parsed replies and handed
// on to the page with the same Italian keys.
struct Ticket {
    std::uint64_t id = 0;
    std::string codice;
    std::string oggetto;
    std::string stato;
    std::string priorita;
    std::uint64_t n_messaggi = 0;
    std::optional<std::string> creato_il;
    std::optional<std::string> aggiornato_il;
};

struct Message {
    std::uint64_t id = 0;
    std::string autore_tipo;
    std::optional<std::string> autore_nome;
    std::string testo;
    bool interno = false;
    std::optional<std::string> creato_il;
};

// A ticket with its thread: the Ticket keys stand at the detail's own level.
struct TicketDetail {
    Ticket ticket;
    std::string descrizione;
    std::optional<std::string> riapribile_fino;
    std::vector<Message> messaggi;
};

// The portal's answer to a new ticket.
struct Created {
    std::optional<std::uint64_t> id;
    std::optional<std::string> codice;
    std::optional<std::string> stato;
};

struct SupportInfo {
    bool enabled = false;
    std::string email;
    std::string name;
};

// Reply of support_status.
struct SupportStatus {
    bool via_portal = false;
    bool enabled = false;
    std::string email;
    std::string name;
    std::string support_email = SOLVANI_SUPPORT_ADDRESS;
    std::optional<std::string> error;
    std::string tech;
};

template <>
struct RecordTraits<Ticket> {
    static constexpr std::string_view name = "Ticket";
    static constexpr std::size_t min_elements = 1;
    static constexpr auto fields = std::make_tuple(
        json_required("id", &Ticket::id), json_default("codice", &Ticket::codice),
        json_default("oggetto", &Ticket::oggetto), json_default("stato", &Ticket::stato),
        json_default("priorita", &Ticket::priorita), json_default("n_messaggi", &Ticket::n_messaggi),
        json_default("creato_il", &Ticket::creato_il), json_default("aggiornato_il", &Ticket::aggiornato_il));
};

template <>
struct RecordTraits<Message> {
    static constexpr std::string_view name = "Message";
    static constexpr std::size_t min_elements = 0;
    static constexpr auto fields = std::make_tuple(
        json_default("id", &Message::id), json_default("autore_tipo", &Message::autore_tipo),
        json_default("autore_nome", &Message::autore_nome), json_default("testo", &Message::testo),
        json_default("interno", &Message::interno), json_default("creato_il", &Message::creato_il));
};

template <>
struct RecordTraits<TicketDetail> {
    static constexpr std::string_view name = "TicketDetail";
    static constexpr std::size_t min_elements = 0;
    static constexpr auto fields = std::make_tuple(
        json_embed(&TicketDetail::ticket), json_default("descrizione", &TicketDetail::descrizione),
        json_default("riapribile_fino", &TicketDetail::riapribile_fino),
        json_default("messaggi", &TicketDetail::messaggi));
};

template <>
struct RecordTraits<Created> {
    static constexpr std::string_view name = "Created";
    static constexpr std::size_t min_elements = 0;
    static constexpr auto fields = std::make_tuple(json_default("id", &Created::id),
                                                   json_default("codice", &Created::codice),
                                                   json_default("stato", &Created::stato));
};

template <>
struct RecordTraits<SupportInfo> {
    static constexpr std::string_view name = "SupportInfo";
    static constexpr std::size_t min_elements = 0;
    static constexpr auto fields = std::make_tuple(json_default("enabled", &SupportInfo::enabled),
                                                   json_default("email", &SupportInfo::email),
                                                   json_default("name", &SupportInfo::name));
};

template <>
struct RecordTraits<SupportStatus> {
    static constexpr std::string_view name = "SupportStatus";
    static constexpr std::size_t min_elements = 7;
    static constexpr auto fields = std::make_tuple(
        json_required("via_portal", &SupportStatus::via_portal), json_required("enabled", &SupportStatus::enabled),
        json_required("email", &SupportStatus::email), json_required("name", &SupportStatus::name),
        json_required("support_email", &SupportStatus::support_email),
        json_required("error", &SupportStatus::error), json_required("tech", &SupportStatus::tech));
};

// The Ticket key a raw byte key names, by exact byte comparison with the
// Ticket reader's own key table; Skip for any other bytes.
enum class TicketField { Id, Codice, Oggetto, Stato, Priorita, NMessaggi, CreatoIl, AggiornatoIl, Skip };
[[nodiscard]] TicketField ticket_field_id(std::vector<std::uint8_t> key);

// Readers of the portal's parsed replies (repeated keys already reduced to
// their later value). Any fault fails the whole record or list.
[[nodiscard]] JsonResult<Ticket> ticket_from_value(const JsonValue& value);
[[nodiscard]] JsonResult<std::vector<Ticket>> tickets_from_value(const JsonValue& value);
[[nodiscard]] JsonResult<Message> message_from_value(const JsonValue& value);
[[nodiscard]] JsonResult<TicketDetail> ticket_detail_from_value(const JsonValue& value);
[[nodiscard]] JsonResult<Created> created_from_value(const JsonValue& value);
[[nodiscard]] JsonResult<SupportInfo> support_info_from_value(const JsonValue& value);

// Internal help-desk notes never reach the page; n_messaggi stays as sent.
void drop_internal_messages(TicketDetail& detail);

// Compact replies to the page.
[[nodiscard]] std::string tickets_to_json(const std::vector<Ticket>& tickets);
[[nodiscard]] std::string ticket_detail_to_json(const TicketDetail& detail);
[[nodiscard]] std::string created_to_json(const Created& created);
[[nodiscard]] std::string support_status_to_json(const SupportStatus& status);

}  // namespace solvani
