#include "telephony/incoming_call_notice.hpp"

#include <algorithm>

#include "account/account_store.hpp"
#include "platform/notification_text.hpp"
#include "telephony/engine_events.hpp"

namespace solvani {

namespace {

// The contact's name, else the engine's display name; when that is missing
// or empty, the peer's URI, even an empty one.
std::string caller_text(const JsonValue& event) {
    auto name = json_string_field(event, "contact");
    if (!name) name = json_string_field(event, "peerdisplayname");
    if (name && !name->empty()) return *name;
    return json_string_field(event, "peeruri").value_or(std::string(unknown_caller_text));
}

std::string title_text(TelephonyContext& ctx, const JsonValue& event) {
    const auto line = json_string_field(event, "line");
    if (!line) return std::string(incoming_call_title);
    // Without the accounts lock, as every step on the engine's reader.
    const auto accounts = peek_accounts(ctx.accounts);
    if (!accounts || !several_enabled_accounts(*accounts)) return std::string(incoming_call_title);
    return std::string(incoming_call_title) + " su " + *line;
}

}  // namespace

bool several_enabled_accounts(const Accounts& accounts) {
    return std::ranges::count_if(accounts.list, &AccountEntry::enabled) >= 2;
}

void notify_incoming_call(TelephonyContext& ctx, const JsonValue& event) {
    ctx.host.notify(title_text(ctx, event), notification_body_text(caller_text(event)));
    const WindowPrefs prefs = ctx.window_prefs.get();
    if (!prefs.front_on_ring) {
        ctx.host.request_attention(Attention::Informational);
        return;
    }
    ctx.host.show_window();
    // Switching always-on-top on and off raises the window over the others.
    if (!prefs.always_on_top) {
        ctx.host.set_always_on_top(true);
        ctx.host.set_always_on_top(false);
    }
    ctx.host.request_attention_unless_focused(Attention::Critical);
}

}  // namespace solvani
