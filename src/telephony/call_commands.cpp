/*
 * Turns each action on a call into one engine command and its reply into a result or a text for
 * the page. Commands that take a number first find the account, because its domain is needed to
 * normalise the target, and take the engine handle after that, so input errors are reported ahead
 * of a stopped engine. Simple commands go through engine_call; those that handle the refusal text
 * themselves take the handle and send the request directly. Deflection also updates the pending
 * call's history record.
 */
#include "telephony/call_commands.hpp"

#include <algorithm>

#include "account/account_store.hpp"
#include "engine/engine_commands.hpp"
#include "telephony/call_account.hpp"
#include "telephony/dial_target.hpp"

namespace solvani {

namespace {

using Refusal = std::unexpected<std::string>;

// How an engine refusal reaches the page.
enum class RefusalText { Trimmed, AsReceived };

// One request on an engine handle already taken: the reply's data, or the
// refusal's text, or the request's own error text.
std::expected<std::string, std::string> request(Engine& engine, std::string_view command, std::string_view params,
                                                RefusalText form) {
    // Failure has two levels: the request may get no usable reply, or the reply may carry a
    // refusal. The form matters only for the second.
    auto r = engine_request(engine, command, params, engine_command_timeout);
    if (!r) return Refusal(r.error().text());
    if (!r->ok) return Refusal(form == RefusalText::Trimmed ? std::string(trim_engine_data(r->data)) : r->data);
    return std::move(r->data);
}

// Drops the reply's data for commands whose caller needs just success or the error text.
std::expected<void, std::string> done(const std::expected<std::string, std::string>& r) {
    if (!r) return Refusal(r.error());
    return {};
}

std::string with_blank(std::string_view a, std::string_view b) {
    std::string out(a);
    out += ' ';
    out += b;
    return out;
}

// The target normalised for the account carrying the call.
std::expected<std::string, std::string> target_for_call(TelephonyContext& ctx, const std::string& call_id,
                                                        const std::string& target) {
    // The domain comes from the account carrying this call, which may differ from the current
    // default.
    auto account = pick_account(ctx, call_id);
    if (!account) return Refusal(account.error());
    return normalize_dial_target(target, account->config.domain);
}

// Lower case a to d are not tones here.
bool is_dtmf_tone(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D'); }

}  // namespace

std::expected<std::string, std::string> dial(TelephonyContext& ctx, const std::string& target,
                                             const std::optional<std::string>& account_id) {
    auto accounts = load_accounts(ctx.accounts);
    if (!accounts) return Refusal(accounts.error());
    // The choice is made on the target as typed, since normalising needs the chosen account's
    // domain. With a default that is not a PBX, "204" may therefore select the PBX account and be
    // normalised with that one's domain.
    auto account = choose_dial_account(*accounts, account_id, target);
    if (!account) return Refusal(account.error());
    auto normalized = normalize_dial_target(target, account->config.domain);
    if (!normalized) return Refusal(normalized.error());
    auto engine = engine_handle(ctx.engine);
    if (!engine) return Refusal(engine.error());
    auto sent = request(**engine, "lvdial", with_blank(account_aor(account->config), *normalized), RefusalText::Trimmed);
    if (!sent) return Refusal(sent.error());
    return std::move(*normalized);
}

std::expected<void, std::string> answer(TelephonyContext& ctx, const std::string& call_id) {
    return done(engine_call(ctx.engine, "accept", call_id));
}

std::expected<void, std::string> reject(TelephonyContext& ctx, const std::string& call_id) {
    // The extra parameters set this apart from hangup, which sends the call id alone.
    return done(engine_call(ctx.engine, "hangup", call_id + " scode=486 reason=Busy"));
}

std::expected<void, std::string> hangup(TelephonyContext& ctx, const std::string& call_id) {
    return done(engine_call(ctx.engine, "hangup", call_id));
}

std::expected<void, std::string> set_hold(TelephonyContext& ctx, const std::string& call_id, bool hold) {
    auto engine = engine_handle(ctx.engine);
    if (!engine) return Refusal(engine.error());
    // The reply is handled here rather than through done, and a refusal's text is moved out
    // untrimmed.
    auto r = engine_set_hold(**engine, call_id, hold, engine_command_timeout);
    if (!r) return Refusal(r.error().text());
    if (!r->ok) return Refusal(std::move(r->data));
    return {};
}

std::expected<void, std::string> set_mute(TelephonyContext& ctx, const std::string& call_id, bool muted) {
    return done(engine_call(ctx.engine, "lvmute", with_blank(call_id, muted ? "on" : "off")));
}

std::expected<void, std::string> send_dtmf(TelephonyContext& ctx, const std::string& call_id,
                                           const std::string& digits) {
    // The empty check is needed because all_of is true for an empty string. One bad character
    // refuses the whole sequence: "12a" sends nothing, not "12".
    if (digits.empty() || !std::ranges::all_of(digits, is_dtmf_tone)) return Refusal(std::string(bad_dtmf_text));
    return done(engine_call(ctx.engine, "lvdtmf", with_blank(call_id, digits)));
}

std::expected<void, std::string> transfer(TelephonyContext& ctx, const std::string& call_id,
                                          const std::string& target) {
    auto normalized = target_for_call(ctx, call_id, target);
    if (!normalized) return Refusal(normalized.error());
    return done(engine_call(ctx.engine, "lvblind", with_blank(call_id, *normalized)));
}

std::expected<std::string, std::string> attended_transfer(TelephonyContext& ctx, const std::string& held_id,
                                                          const std::string& consult_id) {
    auto engine = engine_handle(ctx.engine);
    if (!engine) return Refusal(engine.error());
    // The held call's id goes first, then the consultation's.
    return request(**engine, "lvxfer", with_blank(held_id, consult_id), RefusalText::AsReceived);
}

std::expected<void, std::string> deflect(TelephonyContext& ctx, const std::string& call_id,
                                         const std::string& target) {
    return deflect_call(ctx, call_id, target);
}

std::expected<void, std::string> deflect_call(TelephonyContext& ctx, const std::string& call_id,
                                              const std::string& target) {
    auto normalized = target_for_call(ctx, call_id, target);
    if (!normalized) return Refusal(normalized.error());
    auto engine = engine_handle(ctx.engine);
    if (!engine) return Refusal(engine.error());
    // Looks the call up afresh each time, because its pending entry may be gone by the second use;
    // an absent entry is left alone, not created.
    const auto mark = [&](std::optional<std::string> forwarded_to) {
        ctx.history.with([&](HistoryStore& h) {
            if (auto it = h.pending.find(call_id); it != h.pending.end()) it->second.record.forwarded_to = forwarded_to;
        });
    };
    // Marked before the request: the engine may close the call before its
    // answer arrives, and the record is completed at that close.
    mark(target);
    // The engine gets the normalised target, while the history keeps the one the caller gave.
    auto sent = request(**engine, "lvdeflect", with_blank(call_id, *normalized), RefusalText::AsReceived);
    if (!sent) {
        // Without this, a call the engine refused to deflect would stay recorded as forwarded. The
        // mark is cleared to none, not set back to an earlier value.
        mark(std::nullopt);
        return Refusal(sent.error());
    }
    return {};
}

}  // namespace solvani
