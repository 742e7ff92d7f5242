/*
 * Connects the support view to the support e-mail and to the portal's help desk. The mail command
 * builds a link and passes it to the desktop to open, so success means the link was handed over,
 * not that a mail was sent. Each help desk command builds its own HelpdeskLink from the
 * application's settings and passes it on with the telephony context. Creating, listing, reading
 * and replying return the help desk's result directly, while the status is first converted to
 * JSON.
 */
#include "app/support_commands.hpp"

#include <cstdint>

#include "app/app.hpp"
#include "app/desktop.hpp"
#include "support/helpdesk_commands.hpp"
#include "support/support_mail.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {
namespace {

HelpdeskLink helpdesk_link(const App& app) {
    // The exit token goes in as the stop signal, so help desk work can be told that the
    // application is closing.
    HelpdeskLink link{.anchors = app.trust_anchors(), .stop = app.exit_token()};
    // Without a configured help desk timeout, the link keeps the default of its own type.
    if (const auto timeout = app.portal_timeouts().helpdesk) link.timeout = *timeout;
    return link;
}

}  // namespace

std::expected<void, std::string> support_mail(App& app, std::string_view oggetto, std::string_view descrizione,
                                              bool allega) {
    // An error returns before the opener is called, so refused input opens nothing.
    auto link = support_mail_link(app.telephony(), oggetto, descrizione, allega);
    if (!link) return std::unexpected(std::move(link.error()));
    return app.desktop().open_url(*link);
}

std::vector<CommandBinding> support_commands() {
    return {
        bind_command<std::string, std::string, bool>(
            "support_mail",
            [](App& app, std::string oggetto, std::string descrizione, bool allega) -> CommandResult {
                return reply_done(support_mail(app, oggetto, descrizione, allega));
            }),
        bind_command<>("support_status",
                       [](App& app) -> CommandResult {
                           return support_status_to_json(support_status(app.telephony(), helpdesk_link(app)));
                       }),
        bind_command<std::string, std::string, std::string, bool>(
            "support_create",
            [](App& app, std::string oggetto, std::string descrizione, std::string priorita,
               bool allega) -> CommandResult {
                return support_create(app.telephony(), helpdesk_link(app), oggetto, descrizione, priorita, allega);
            }),
        bind_command<bool>("support_list",
                           [](App& app, bool aperti) -> CommandResult {
                               return support_list(app.telephony(), helpdesk_link(app), aperti);
                           }),
        bind_command<std::uint64_t>("support_ticket",
                                    [](App& app, std::uint64_t id) -> CommandResult {
                                        return support_ticket(app.telephony(), helpdesk_link(app), id);
                                    }),
        bind_command<std::uint64_t, std::string>(
            "support_reply", [](App& app, std::uint64_t id, std::string testo) -> CommandResult {
                return support_reply(app.telephony(), helpdesk_link(app), id, testo);
            }),
    };
}

}  // namespace solvani
