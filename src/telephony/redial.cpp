/*
 * Turns an outgoing call's redirect event into a new dial on a spawned thread, while chain records
 * in `ctx.redials` cap how often that can repeat. A redirect first queues an awaiting entry, then
 * dials; the next CALL_OUTGOING takes the oldest entry and files its chain under the new call id,
 * so a further redirect of that call finds the count. A dial that fails withdraws its entry by
 * serial.
 */
#include "telephony/redial.hpp"

#include <cstdio>
#include <memory>

#include "engine/engine_commands.hpp"
#include "telephony/engine_events.hpp"
#include "text/engine_value.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

using Clock = RedialChains::Clock;

// A call entry ages from its chain's start, an awaiting one from its own sending. New entries go
// to the back, so the oldest is in front and the loop can stop at the first one still in the
// window.
void forget_old(RedialChains& chains, Clock::time_point now) {
    std::erase_if(chains.calls, [&](const auto& entry) { return now - entry.second->first >= redial_chain_window; });
    while (!chains.awaiting.empty() && now - chains.awaiting.front().sent >= redial_chain_window) {
        chains.awaiting.pop_front();
    }
}

}  // namespace

// With redirects at 0, 5 and 10 s along one chain, `redials` reaches 3 and a fourth at 15 s gets
// none. From 30 s on, forget_old drops the chain's call entry and a redirect of that call starts a
// new count.
std::optional<std::uint64_t> redial_begin(RedialChains& chains, const std::string& call_id, Clock::time_point now) {
    forget_old(chains, now);
    std::shared_ptr<RedialChains::Chain> chain;
    if (auto it = chains.calls.find(call_id); it != chains.calls.end()) chain = it->second;
    if (!chain) chain = std::make_shared<RedialChains::Chain>(RedialChains::Chain{.first = now});
    if (chain->redials >= redial_chain_limit) return std::nullopt;
    if (chain->redials == 0) chain->first = now;
    ++chain->redials;
    const std::uint64_t serial = chains.next_serial++;
    chains.awaiting.push_back({.serial = serial, .sent = now, .chain = std::move(chain)});
    return serial;
}

void redial_call_started(RedialChains& chains, const std::string& call_id, Clock::time_point now) {
    forget_old(chains, now);
    if (chains.awaiting.empty()) return;
    chains.calls[call_id] = std::move(chains.awaiting.front().chain);
    chains.awaiting.pop_front();
}

void redial_call_closed(RedialChains& chains, const std::string& call_id) { chains.calls.erase(call_id); }

// Goes by serial because other re-dials may be queued around this one. The chain's count stays as
// it is, so a failed attempt still uses up one re-dial.
void redial_failed(RedialChains& chains, std::uint64_t serial) {
    std::erase_if(chains.awaiting, [&](const RedialChains::Awaiting& a) { return a.serial == serial; });
}

// "302,100" gives "100" and "302," an empty view. The view points into `text`, which must outlive
// it.
std::optional<std::string_view> param_after_comma(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    return text.substr(comma + 1);
}

bool dial_thread(TelephonyContext& ctx, const std::string& account, const std::string& target) {
    auto engine = engine_handle(ctx.engine);
    if (engine && !account.empty()) {
        // A refused or failed "lvdial" returns false and does not fall through to the plain
        // "dial".
        auto r = engine_request(**engine, "lvdial", account + " " + target, engine_command_timeout);
        return r && r->ok;
    }
    return engine_call(ctx.engine, "dial", target).has_value();
}

void follow_redirects(TelephonyContext& ctx, std::string_view type, const JsonValue& event) {
    const auto now = Clock::now();
    const std::string id = json_string_field(event, "id").value_or("");
    if (type == "CALL_OUTGOING") {
        if (!id.empty()) ctx.redials.with([&](RedialChains& c) { redial_call_started(c, id, now); });
        return;
    }
    if (type == "CALL_CLOSED") {
        if (!id.empty()) ctx.redials.with([&](RedialChains& c) { redial_call_closed(c, id); });
        return;
    }
    if (type != "CALL_REDIRECT" || json_string_field(event, "direction") != "outgoing") return;
    const auto param = json_string_field(event, "param");
    if (!param) return;
    const auto after = param_after_comma(*param);
    if (!after) return;
    std::string target(trim_white_space(*after));
    // A target the engine could not dial as it stands is not dialled at all.
    if (target.empty() || has_control_character(target)) return;
    // The entry is queued before the thread starts, so that a CALL_OUTGOING arriving before the
    // dial returns already finds it.
    const auto serial = ctx.redials.with([&](RedialChains& c) { return redial_begin(c, id, now); });
    if (!serial) {
        std::fputs("solvani: a redirect beyond its chain's re-dials is not dialled\n", stderr);
        return;
    }
    std::string account = json_string_field(event, "accountaor").value_or("");
    auto started = ctx.threads.spawn(
        "redial", [&ctx, account = std::move(account), target = std::move(target), serial = *serial] {
            if (!dial_thread(ctx, account, target)) {
                ctx.redials.with([&](RedialChains& c) { redial_failed(c, serial); });
            }
        });
    // Without a thread no call will follow; an entry left behind would hand its chain to the next
    // unrelated outgoing call.
    if (!started) {
        ctx.redials.with([&](RedialChains& c) { redial_failed(c, *serial); });
        std::fprintf(stderr, "solvani: re-dial not started: %s\n", started.error().c_str());
    }
}

}  // namespace solvani
