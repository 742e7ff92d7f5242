/*
 * Joins the support view to the help-desk client: each command looks up the portal credentials,
 * makes one client call and converts the result for the page. The ticket commands return JSON text
 * or an error text, while support_status always returns a record and puts a failure in its `error`
 * field. Diagnostics and account data are gathered before the portal is contacted.
 */
#include "support/helpdesk_commands.hpp"

#include <fmt/format.h>

#include "account/account_store.hpp"
#include "platform/device_info.hpp"
#include "portal/portal_credentials.hpp"
#include "support/diagnostics.hpp"
#include "support/support_address.hpp"

namespace solvani {
namespace {

// Called anew by each command rather than kept, so a change of activation takes effect at the next
// call. An empty result is what the commands treat as not activated.
std::optional<PortalCredentials> credentials_of(TelephonyContext& ctx) {
    return portal_credentials(ctx.data_dir, ctx.credentials);
}

// The client's result as the page takes it.
template <class T, class Write>
std::expected<std::string, std::string> reply(const std::expected<T, SupportError>& result, Write write) {
    // `write` runs only on a success; a SupportError is reduced to its text here, so the page no
    // longer sees which kind it was.
    if (!result) return std::unexpected(result.error().text());
    return write(*result);
}

}  // namespace

std::string not_activated_text() {
    return fmt::format("Questo PC non è attivato con il portale: scrivi all'assistenza ({})", support_address);
}

JsonValue ticket_context(TelephonyContext& ctx, bool allega) {
    const DeviceInfo device = device_info();
    // Made an array from the start because a default JsonValue is null: with no enabled account
    // `linee` is then [] and not null. Accounts that cannot be loaded give the same empty list and
    // do not stop the ticket.
    JsonValue lines = JsonValue::array();
    if (auto accounts = load_accounts(ctx.accounts)) {
        for (const auto& entry : accounts->list) {
            if (entry.enabled) lines.push_back(account_aor(entry.config));
        }
    }
    // Without `allega` diagnostics_text is not called at all, yet the `dati_tecnici` key stays,
    // holding null.
    return JsonValue{
        {"dati_tecnici", allega ? JsonValue(diagnostics_text(ctx, true)) : JsonValue()},
        {"dispositivo", device.name},
        {"linee", std::move(lines)},
        {"os", device.os},
        {"prodotto", "Solvani"},
        {"versione", device.app_version},
    };
}

SupportStatus support_status(TelephonyContext& ctx, const HelpdeskLink& link) {
    SupportStatus status;
    status.support_email = std::string(support_address);
    // Filled in before the credentials are looked up, so the technical data and the support
    // address are present on each return path, also for a PC that is not activated.
    status.tech = diagnostics_text(ctx, true);
    const auto portal = credentials_of(ctx);
    if (!portal) return status;
    // Set before the request: a portal that fails gives `via_portal` true, `enabled` false and an
    // `error`, which differs from a PC with no activation, where `via_portal` stays false and
    // `error` empty.
    status.via_portal = true;
    auto info = support_info(link, portal->server, portal->token);
    if (!info) {
        status.error = info.error().text();
        return status;
    }
    status.enabled = info->enabled;
    status.email = std::move(info->email);
    status.name = std::move(info->name);
    return status;
}

std::expected<std::string, std::string> support_create(TelephonyContext& ctx, const HelpdeskLink& link,
                                                       std::string_view oggetto, std::string_view descrizione,
                                                       std::string_view priorita, bool allega) {
    const auto portal = credentials_of(ctx);
    if (!portal) return std::unexpected(not_activated_text());
    // Completed before create_ticket starts, so `ctx` is no longer in use while the portal is
    // awaited.
    const JsonValue context = ticket_context(ctx, allega);
    return reply(create_ticket(link, portal->server, portal->token, oggetto, descrizione, priorita, context),
                 created_to_json);
}

std::expected<std::string, std::string> support_list(TelephonyContext& ctx, const HelpdeskLink& link, bool aperti) {
    const auto portal = credentials_of(ctx);
    if (!portal) return std::unexpected(not_activated_text());
    return reply(list_tickets(link, portal->server, portal->token, aperti), tickets_to_json);
}

std::expected<std::string, std::string> support_ticket(TelephonyContext& ctx, const HelpdeskLink& link,
                                                       std::uint64_t id) {
    const auto portal = credentials_of(ctx);
    if (!portal) return std::unexpected(not_activated_text());
    return reply(get_ticket(link, portal->server, portal->token, id), ticket_detail_to_json);
}

std::expected<std::string, std::string> support_reply(TelephonyContext& ctx, const HelpdeskLink& link,
                                                      std::uint64_t id, std::string_view testo) {
    const auto portal = credentials_of(ctx);
    if (!portal) return std::unexpected(not_activated_text());
    return reply(reply_ticket(link, portal->server, portal->token, id, testo), ticket_detail_to_json);
}

}  // namespace solvani
