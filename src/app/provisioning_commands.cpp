/*
 * Binds the provisioning commands to the portal client and starts its refresh loop on an
 * application thread. Each handler fetches the portal context from the application and turns the
 * outcome into a reply or an error text. The loop works on the same portal context as the
 * commands.
 */
#include "app/provisioning_commands.hpp"

#include "app/app.hpp"
#include "portal/portal_context.hpp"
#include "portal/provisioning.hpp"

namespace solvani {

std::vector<CommandBinding> provisioning_commands() {
    return {
        bind_command<std::string, std::string>("activate_device",
                                               [](App& app, const std::string& server,
                                                  const std::string& code) -> CommandResult {
                                                   auto tenant = activate_device(app.portal(), server, code);
                                                   if (!tenant) return std::unexpected(std::move(tenant.error()));
                                                   return reply_value(*tenant);
                                               }),
        bind_command<>("provisioning_refresh",
                       [](App& app) -> CommandResult { return reply_done(provisioning_refresh_body(app.portal())); }),
        bind_command<>("deactivate_device",
                       [](App& app) -> CommandResult {
                           // No outcome is passed on; the page gets null.
                           deactivate_device(app.portal());
                           return reply_null();
                       }),
        bind_command<>("provisioning_status",
                       [](App& app) -> CommandResult {
                           return provisioning_status_to_json(provisioning_status(app.portal()));
                       }),
    };
}

std::expected<void, std::string> begin_provisioning_loop(App& app, RefreshLoopTiming timing) {
    // The application is captured by reference and must outlive the thread; timing is copied,
    // because the parameter is gone once this function returns.
    return app.threads().spawn("prov-refresh", [&app, timing] {
        // The exit token ties the loop to the application's shutdown, which is how it ends.
        StoppableLoopClock clock(app.exit_token());
        provisioning_refresh_loop(app.portal(), timing, clock);
    });
}

}  // namespace solvani
