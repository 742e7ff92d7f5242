/*
 * Sends help-desk requests to the portal over HTTPS and turns each outcome into a record or a
 * SupportError. The ticket and support-info calls go through portal_get or portal_post into
 * exchange, which builds the request; map_portal_status then sorts the reply by status code, and
 * the record readers check the shape of the JSON. Errors travel up unchanged as std::expected
 * values, except in support_info, where one of them becomes an ordinary answer. Input that can be
 * judged locally is checked before a request is made.
 */
#include "support/helpdesk_client.hpp"

#include <fmt/format.h>

#include "json/json_text_reader.hpp"
#include "json/json_writer.hpp"
#include "json/outside_diagnostic.hpp"
#include "portal/https_client.hpp"
#include "portal/server_url.hpp"
#include "support/ticket_input.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {
namespace {

constexpr std::string_view refused_text = "Il portale ha rifiutato la richiesta";
constexpr std::string_view too_many_text = "Troppe richieste: riprova tra qualche minuto";

// Takes faults both from parsing the text and from reading a record out of parsed JSON, so a reply
// of the wrong shape is a BadResponse just like one that is not JSON.
SupportError unreadable(const JsonError& error) { return SupportError::bad_response(outside_diagnostic(error)); }

// A null `body` means a request with no body and no Content-Type header, as portal_get needs.
// `path` is appended to the base as it stands, so it must bring its own leading slash and any
// query already encoded.
std::expected<JsonValue, SupportError> exchange(const HelpdeskLink& link, std::string_view server,
                                                std::string_view token, HttpMethod method, std::string_view path,
                                                const JsonValue* body) {
    auto base = support_base_url(server);
    if (!base) return std::unexpected(base.error());
    HttpRequest request{.method = method,
                        .url = *base + std::string(path),
                        .headers = {{"Authorization", "Bearer " + std::string(token)}, {"Accept", "application/json"}},
                        .body = {},
                        .timeout = link.timeout,
                        .stop = link.stop};
    if (body != nullptr) {
        request.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
        JsonWriter w(JsonWriter::Layout::Indented);
        w.generic(*body);
        request.body = w.take();
    }
    auto outcome = https_exchange(request, link.anchors);
    // Nothing is read of a reply that could not be taken whole, whatever its status.
    if (!outcome) return std::unexpected(SupportError::unreachable(outcome.error().text));
    // This runs before the status is looked at, so even a 401 whose body is not UTF-8 comes out as
    // Unreachable, not as NotActivated. Past this point the body can be parsed and quoted in error
    // texts as valid text.
    if (!is_valid_utf8(outcome->body)) {
        return std::unexpected(SupportError::unreachable("the reply body is not UTF-8 text"));
    }
    return map_portal_status(outcome->status, outcome->body);
}

// The id is an unsigned number, so it prints as digits only and needs no URL escaping: 42 gives
// "/v1/support/tickets/42".
std::string ticket_path(std::uint64_t id) { return fmt::format("/v1/support/tickets/{}", id); }

}  // namespace

std::expected<std::string, SupportError> support_base_url(std::string_view server) {
    auto normalized = normalize_server_url(server);
    if (!normalized) return std::unexpected(SupportError::message(normalized.error().text()));
    // The move takes the string out of the local result; returning `*normalized` plainly would
    // copy it.
    return std::move(*normalized);
}

std::expected<JsonValue, SupportError> portal_get(const HelpdeskLink& link, std::string_view server,
                                                  std::string_view token, std::string_view path) {
    return exchange(link, server, token, HttpMethod::Get, path, nullptr);
}

std::expected<JsonValue, SupportError> portal_post(const HelpdeskLink& link, std::string_view server,
                                                   std::string_view token, std::string_view path,
                                                   const JsonValue& body) {
    return exchange(link, server, token, HttpMethod::Post, path, &body);
}

std::expected<JsonValue, SupportError> map_portal_status(std::uint16_t status, std::string_view body) {
    switch (status) {
        case 200:
        case 201: {
            // An empty success reply is not a parse error: it becomes JSON null, and each caller
            // decides what null means. list_tickets takes it as an empty list.
            if (is_blank(body)) return JsonValue();
            auto value = parse_json_value(body);
            if (!value) return std::unexpected(unreadable(value.error()));
            return std::move(*value);
        }
        case 400:
        case 409:
        case 422: return std::unexpected(SupportError::message(portal_error_text(body).value_or(std::string(refused_text))));
        case 401:
        // Both codes end in the same error, so callers cannot tell a rejected token from a 410.
        case 410: return std::unexpected(SupportError::not_activated());
        case 404: return std::unexpected(SupportError::not_found());
        case 429: return std::unexpected(SupportError::message(std::string(too_many_text)));
        // Success codes other than 200 and 201 land here too, for example 204. A 503 with
        // {"detail":"manutenzione"} reads "il portale ha risposto 503: manutenzione"; without a
        // usable text the message stops after the number.
        default: {
            const auto message = portal_error_text(body);
            return std::unexpected(SupportError::unreachable(
                message ? fmt::format("il portale ha risposto {}: {}", status, *message)
                        : fmt::format("il portale ha risposto {}", status)));
        }
    }
}

// A body that does not parse, such as an HTML error page, gives none instead of an error, so
// map_portal_status can fall back on its own wording.
std::optional<std::string> portal_error_text(std::string_view body) {
    auto value = parse_json_value(body);
    if (!value || !value->is_object()) return std::nullopt;
    for (const char* key : {"detail", "error", "message"}) {
        const auto it = value->find(key);
        // A key holding something other than a string is passed over, but a blank string ends the
        // search. {"detail":[1],"error":"Chiuso"} gives "Chiuso", while {"detail":"
        // ","error":"Chiuso"} gives none.
        if (it == value->end() || !it->is_string()) continue;
        const auto& text = it->get_ref<const std::string&>();
        if (is_blank(text)) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

std::expected<SupportInfo, SupportError> support_info(const HelpdeskLink& link, std::string_view server,
                                                      std::string_view token) {
    auto value = portal_get(link, server, token, "/v1/support");
    if (!value) {
        // The default record has `enabled` false and empty texts, so callers see the same as from
        // a portal that answers with the help desk switched off. Errors of other kinds still go up
        // as failures.
        if (value.error().kind == SupportError::Kind::NotFound) return SupportInfo{};
        return std::unexpected(value.error());
    }
    auto info = support_info_from_value(*value);
    if (!info) return std::unexpected(unreadable(info.error()));
    return std::move(*info);
}

// The choice between open and all tickets is made by the portal through the `stato` query; the
// list that comes back is not filtered here.
std::expected<std::vector<Ticket>, SupportError> list_tickets(const HelpdeskLink& link, std::string_view server,
                                                              std::string_view token, bool aperti) {
    auto value = portal_get(link, server, token,
                            std::string("/v1/support/tickets?stato=") + (aperti ? "aperti" : "tutti"));
    if (!value) return std::unexpected(value.error());
    // Covers both a blank body and a literal JSON null, and must come before the list reader is
    // given the value.
    if (value->is_null()) return std::vector<Ticket>{};
    auto tickets = tickets_from_value(*value);
    if (!tickets) return std::unexpected(unreadable(tickets.error()));
    return std::move(*tickets);
}

std::expected<TicketDetail, SupportError> parse_ticket_detail(const JsonValue& value) {
    // TicketDetail has no array form: anything but an object fails here.
    auto detail = ticket_detail_from_value(value);
    if (!detail) return std::unexpected(unreadable(detail.error()));
    return std::move(*detail);
}

std::expected<TicketDetail, SupportError> get_ticket(const HelpdeskLink& link, std::string_view server,
                                                     std::string_view token, std::uint64_t id) {
    auto value = portal_get(link, server, token, ticket_path(id));
    if (!value) return std::unexpected(value.error());
    auto detail = parse_ticket_detail(*value);
    // Filtering here, on the parsed record, means no caller of this function receives an internal
    // note. A failed result is passed on untouched.
    if (detail) drop_internal_messages(*detail);
    return detail;
}

std::expected<Created, SupportError> create_ticket(const HelpdeskLink& link, std::string_view server,
                                                   std::string_view token, std::string_view oggetto,
                                                   std::string_view descrizione, std::string_view priorita,
                                                   const JsonValue& contesto) {
    auto input = check_ticket_input(oggetto, descrizione, priorita);
    if (!input) return std::unexpected(SupportError::message(std::move(input.error())));
    // The three texts come from `input`, the outcome of the check, and not from the arguments, so
    // what is sent is exactly what was accepted.
    const JsonValue body = {{"contesto", contesto},
                            {"descrizione", input->descrizione},
                            {"oggetto", input->oggetto},
                            {"priorita", input->priorita}};
    auto value = portal_post(link, server, token, "/v1/support/tickets", body);
    if (!value) return std::unexpected(value.error());
    auto created = created_from_value(*value);
    if (!created) return std::unexpected(unreadable(created.error()));
    return std::move(*created);
}

std::expected<TicketDetail, SupportError> reply_ticket(const HelpdeskLink& link, std::string_view server,
                                                       std::string_view token, std::uint64_t id,
                                                       std::string_view testo) {
    const std::string_view text = trim_white_space(testo);
    if (text.empty()) return std::unexpected(SupportError::message(std::string(reply_empty_text)));
    // The limit counts characters after trimming, not bytes: 8000 times "è" is 16000 bytes of
    // UTF-8 and still passes, and surrounding white space does not count.
    if (utf8_length(text) > reply_limit) {
        return std::unexpected(
            SupportError::message(fmt::format("Il messaggio può avere al massimo {} caratteri", reply_limit)));
    }
    auto value = portal_post(link, server, token, ticket_path(id) + "/messaggi", JsonValue{{"testo", text}});
    if (!value) return std::unexpected(value.error());
    // The portal answers a reply with the whole ticket, so it is read and filtered the same way as
    // in get_ticket.
    auto detail = parse_ticket_detail(*value);
    if (detail) drop_internal_messages(*detail);
    return detail;
}

}  // namespace solvani
