/*
 * Exposes registration, extension states, accounts and the key panel to the page by binding
 * command names to telephony calls. The lambdas receive typed arguments, pass them on with the
 * telephony context and wrap the outcome as a reply. Plain values go through reply_value, a value
 * or an error through reply_or_error, and a bare success or error through reply_done.
 */
#include "app/telephony_commands.hpp"

#include "app/app.hpp"
#include "telephony/account_commands.hpp"
#include "telephony/ext_watches.hpp"
#include "telephony/key_panel_commands.hpp"
#include "telephony/registration_state.hpp"

namespace solvani {

namespace {

// The outcome is taken by const reference, so the result of a call can be passed in directly, and
// its error text is copied into the reply. T must be a type reply_value accepts and cannot be
// void, as the value is dereferenced.
template <class T>
CommandResult reply_or_error(const std::expected<T, std::string>& outcome) {
    if (!outcome) return std::unexpected(outcome.error());
    return reply_value(*outcome);
}

}  // namespace

std::vector<CommandBinding> telephony_commands() {
    using OptionalText = std::optional<std::string>;
    // The template arguments of a binding give the types of the page's arguments in order, and
    // must match the lambda's parameters after the application.
    return {
        bind_command<>("registration_state",
                       [](App& app) -> CommandResult { return reply_value(registration_state(app.telephony())); }),
        bind_command<>("get_ext_states",
                       [](App& app) -> CommandResult {
                           return reply_value(JsonValue(get_ext_states(app.telephony())));
                       }),
        bind_command<>("get_accounts",
                       [](App& app) -> CommandResult { return reply_or_error(get_accounts(app.telephony())); }),
        bind_command<OptionalText, std::string, bool, AccountConfig, OptionalText>(
            "save_account",
            [](App& app, const OptionalText& id, const std::string& label, bool enabled, const AccountConfig& account,
               const OptionalText& password) -> CommandResult {
                // An absent id or password stays an empty optional, distinct from an empty text,
                // and save_account decides what that means.
                return reply_or_error(save_account(app.telephony(), id, label, enabled, account, password));
            }),
        bind_command<std::string>("delete_account",
                                  [](App& app, const std::string& id) -> CommandResult {
                                      return reply_done(delete_account(app.telephony(), id));
                                  }),
        bind_command<std::string>("set_default_account",
                                  [](App& app, const std::string& id) -> CommandResult {
                                      return reply_done(set_default_account(app.telephony(), id));
                                  }),
        bind_command<>("get_keys", [](App& app) -> CommandResult { return reply_value(get_keys(app.telephony())); }),
        bind_command<KeyPanel>("save_keys",
                               [](App& app, const KeyPanel& panel) -> CommandResult {
                                   return reply_or_error(save_keys(app.telephony(), panel));
                               }),
        bind_command<bool>("set_keys_side",
                           [](App& app, bool side) -> CommandResult {
                               return reply_done(set_keys_side(app.telephony(), side));
                           }),
    };
}

}  // namespace solvani
