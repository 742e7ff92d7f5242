/*
 * Keeps the forwarding setting and deflects single calls on background threads. A new setting goes
 * through a target check, then the disk, then the shared state, and a failure at one step stops
 * the later ones. The deflection takes its own copy of the call id and target, so a later change
 * of the setting does not touch a call already being forwarded.
 */
#include "telephony/call_forwarding.hpp"

#include <cstdio>

#include "account/account_store.hpp"
#include "platform/describe_error.hpp"
#include "telephony/call_account.hpp"
#include "telephony/call_commands.hpp"
#include "telephony/dial_target.hpp"

namespace solvani {

namespace {

using Refusal = std::unexpected<std::string>;

std::expected<void, std::string> check_target(TelephonyContext& ctx, const std::string& target) {
    auto accounts = load_accounts(ctx.accounts);
    if (!accounts) return Refusal(accounts.error());
    const auto account = effective_default_entry(*accounts);
    if (!account) return Refusal(std::string(no_account_text));
    // Only proves the target valid: the deflection normalises it again for
    // the account of each call.
    if (auto normalized = normalize_dial_target(target, account->config.domain); !normalized) {
        return Refusal(normalized.error());
    }
    return {};
}

void auto_forward_thread(TelephonyContext& ctx, const std::string& call_id, const std::string& target) {
    if (deflect_call(ctx, call_id, target)) ctx.host.emit_call_forwarded(call_id, target);
}

}  // namespace

ForwardSettings get_forwarding(TelephonyContext& ctx) { return ctx.forward.get(); }

std::expected<void, std::string> set_forwarding(TelephonyContext& ctx, const ForwardSettings& settings) {
    // Switching off skips the check, so it works even with no account configured or with a target
    // that is not valid.
    if (settings.enabled) {
        if (auto checked = check_target(ctx, settings.target); !checked) return checked;
    }
    if (auto written = save_forward_settings(ctx.data_dir, settings); !written) {
        return Refusal(describe_error(written.error()));
    }
    ctx.forward.set(settings);
    return {};
}

void spawn_auto_forward(TelephonyContext& ctx, std::string call_id, std::string target) {
    // The strings are moved into the closure because the thread may outlive this call. The context
    // is held by reference and must outlive the thread.
    auto started = ctx.threads.spawn("auto-forward", [&ctx, call_id = std::move(call_id), target = std::move(target)] {
        auto_forward_thread(ctx, call_id, target);
    });
    if (!started) std::fprintf(stderr, "solvani: automatic forwarding not started: %s\n", started.error().c_str());
}

}  // namespace solvani
