/*
 * Connects the page's call and forwarding commands to the telephony functions that carry them out.
 * Each binding lists its argument types in the order of its row in the command table; the
 * dispatcher reads the arguments, and the body passes them on with the telephony context. Outcomes
 * are turned into replies in one place per shape: a text, null for work without a result, or the
 * forwarding object. Error texts go back unchanged.
 */
#include "app/call_commands.hpp"

#include "app/app.hpp"
#include "telephony/call_commands.hpp"
#include "telephony/call_forwarding.hpp"

namespace solvani {

namespace {

using Text = std::string;
using OptionalText = std::optional<std::string>;

// A success is written as JSON, so a text such as abc reaches the page as "abc" with its quotes;
// an error stays plain text, since the reply channel does the quoting for rejections.
CommandResult reply_text(const std::expected<std::string, std::string>& outcome) {
    if (!outcome) return std::unexpected(outcome.error());
    return reply_value(*outcome);
}

// A body of one call id that replies null.
template <auto Body>
CommandBinding call_id_command(std::string_view name) {
    // Body is a template argument, fixed at compile time, so the lambda captures nothing. It must
    // accept the telephony context and a call id, and return an outcome without a value.
    return bind_command<Text>(name, [](App& app, const Text& call_id) -> CommandResult {
        return reply_done(Body(app.telephony(), call_id));
    });
}

}  // namespace

std::vector<CommandBinding> call_commands() {
    return {
        bind_command<Text, OptionalText>("dial",
                                         [](App& app, const Text& target, const OptionalText& account) {
                                             // A call without the "account" key arrives here as an
                                             // empty optional, whereas a missing "target" is
                                             // rejected before the body runs.
                                             return reply_text(dial(app.telephony(), target, account));
                                         }),
        call_id_command<answer>("answer"),
        call_id_command<reject>("reject"),
        call_id_command<hangup>("hangup"),
        bind_command<Text, bool>("set_hold",
                                 [](App& app, const Text& call_id, bool hold) -> CommandResult {
                                     return reply_done(set_hold(app.telephony(), call_id, hold));
                                 }),
        bind_command<Text, bool>("set_mute",
                                 [](App& app, const Text& call_id, bool muted) -> CommandResult {
                                     return reply_done(set_mute(app.telephony(), call_id, muted));
                                 }),
        bind_command<Text, Text>("send_dtmf",
                                 [](App& app, const Text& call_id, const Text& digits) -> CommandResult {
                                     return reply_done(send_dtmf(app.telephony(), call_id, digits));
                                 }),
        bind_command<Text, Text>("transfer",
                                 [](App& app, const Text& call_id, const Text& target) -> CommandResult {
                                     return reply_done(transfer(app.telephony(), call_id, target));
                                 }),
        bind_command<Text, Text>("attended_transfer",
                                 [](App& app, const Text& held_id, const Text& consult_id) {
                                     // Both arguments are texts, so the type check cannot notice a
                                     // swap: the held call must stay first and the consultation
                                     // call second, as in the row.
                                     return reply_text(attended_transfer(app.telephony(), held_id, consult_id));
                                 }),
        bind_command<Text, Text>("deflect",
                                 [](App& app, const Text& call_id, const Text& target) -> CommandResult {
                                     return reply_done(deflect(app.telephony(), call_id, target));
                                 }),
        bind_command<>("get_forwarding",
                       [](App& app) -> CommandResult {
                           // With no argument types nothing is read, so whatever the page passed
                           // along is ignored.
                           return forwarding_reply_to_json(get_forwarding(app.telephony()));
                       }),
        bind_command<ForwardSettings>("set_forwarding",
                                      [](App& app, const ForwardSettings& settings) -> CommandResult {
                                          return reply_done(set_forwarding(app.telephony(), settings));
                                      }),
    };
}

}  // namespace solvani
