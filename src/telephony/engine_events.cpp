/*
 * Routes each engine event to the parts that keep state and then, in most cases, to the page. The
 * handler works on a copy of the event, which is enriched first so that history, notices and page
 * see the same data. State is kept in the shared maps of the context, each changed under its own
 * lock, and slow work is handed to other threads because the reader thread must not block. The end
 * of the engine is handled apart: its slot and maps are reset, then the calls it carried are
 * closed one by one.
 */
#include "telephony/engine_events.hpp"

#include <string>

#include "account/account_labels.hpp"
#include "account/account_store.hpp"
#include "contacts/contact_lookup.hpp"
#include "engine/engine_commands.hpp"
#include "telephony/call_forwarding.hpp"
#include "telephony/call_recording.hpp"
#include "telephony/ext_watches.hpp"
#include "telephony/incoming_call_notice.hpp"
#include "telephony/redial.hpp"
#include "text/ascii_case.hpp"

namespace solvani {
namespace {

// Level meters, media descriptions, RTCP reports and module notices: many
// a second during a call, and nothing the page shows.
bool is_dropped(std::string_view type) {
    return (type.size() >= 3 && type.starts_with("VU_")) || type == "CALL_RTCP" ||
           (type.size() >= 4 && type.ends_with("_SDP")) || type == "MODULE";
}

// UNREGISTERING is named by itself because the prefix test cannot match it.
bool is_registration_event(std::string_view klass, std::string_view type) {
    return klass == "register" || type.starts_with("REGISTER") || type == "UNREGISTERING";
}

// Adds the caller's name, company and line label to the event, and remembers which account the
// call belongs to until it closes. Whatever cannot be found is left out, and the event still goes
// on.
void add_call_data(TelephonyContext& ctx, std::string_view type, JsonValue& event) {
    if (const auto peer = json_string_field(event, "peeruri")) {
        if (const auto contact = lookup_contact_name(ctx.contacts, *peer)) {
            event["contact"] = contact->name;
            event["company"] = contact->company;
        }
    }
    const auto id = json_string_field(event, "id");
    const auto aor = json_string_field(event, "accountaor");
    if (id && aor && !aor->empty()) {
        ctx.call_accounts.with([&](CallAccounts& m) {
            if (type == "CALL_CLOSED") {
                // The closing event drops the entry; any other call event writes it again, so the
                // map holds only calls not yet closed.
                m.erase(*id);
            } else {
                m.insert_or_assign(*id, *aor);
            }
        });
    }
    // Read afresh for every call event (the accounts may have changed), and
    // without the accounts lock, which a writer may hold while the
    // credential store waits for the user.
    const auto accounts = peek_accounts(ctx.accounts);
    if (!accounts) return;
    if (auto line = find_line_label(account_label_map(*accounts), aor.value_or(""))) event["line"] = std::move(*line);
}

void handle_registration(TelephonyContext& ctx, const JsonValue& event, const std::string& type) {
    const auto aor = json_string_field(event, "accountaor");
    if (aor && !aor->empty()) {
        JsonValue value{{"type", type}, {"param", event.value("param", JsonValue())}};
        // The address is lowercased because the watch code looks registrations up in lower case; a
        // key in mixed case would not be found there.
        ctx.registrations.with([&](Registrations& m) { m[ascii_lower(*aor)] = std::move(value); });
    }
    // Comes after the value is stored, since the refresh reads the registrations to choose the
    // account it watches through.
    if (type == "REGISTER_OK") spawn_ext_watch_refresh(ctx);
}

void handle_ext_state(TelephonyContext& ctx, const JsonValue& event) {
    const std::string uri = json_string_field(event, "uri").value_or("");
    const std::string state = json_string_field(event, "state").value_or("unknown");
    // The lookup and the state change share one lock, so a refresh cannot remove the watch between
    // them. The number is carried out and emitted after the lock is released.
    const auto number = ctx.ext_watch.with([&](ExtWatch& w) -> std::optional<std::string> {
        auto found = w.watched.find(uri);
        if (found == w.watched.end()) return std::nullopt;
        w.states[found->second] = state;
        return found->second;
    });
    if (number) ctx.host.emit_ext_state(*number, state);
}

// True when the call was handed to the forwarding.
bool forward_incoming(TelephonyContext& ctx, const JsonValue& event) {
    // One snapshot serves both the test and the deflection, so a change made meanwhile cannot mix
    // the old switch with a new target.
    const ForwardSettings forward = ctx.forward.get();
    if (!forward.enabled || forward.target.empty()) return false;
    spawn_auto_forward(ctx, json_string_field(event, "id").value_or(""), forward.target);
    return true;
}

}  // namespace

std::optional<std::string> json_string_field(const JsonValue& event, std::string_view key) {
    if (!event.is_object()) return std::nullopt;
    auto it = event.find(key);
    // A number, null or object under the key counts as absent, so callers can fall back with
    // value_or and no conversion throws.
    if (it == event.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void on_engine_event(TelephonyContext& ctx, const JsonValue& event, const EngineEventSource& source) {
    const std::string klass = json_string_field(event, "class").value_or("");
    const std::string type = json_string_field(event, "type").value_or("");
    if (is_dropped(type)) return;
    // The enrichment needs an event it may change, and the one received is const.
    JsonValue payload = event;
    if (klass == "call") add_call_data(ctx, type, payload);
    if (is_registration_event(klass, type)) {
        handle_registration(ctx, payload, type);
    } else if (type == "EXT_STATE") {
        handle_ext_state(ctx, payload);
        return;
    } else if (type == "ENGINE_STOPPED" && handle_engine_stopped(ctx, source)) {
        // The calls it carried end here: the page hears of each as of any
        // closed call, before the stop itself.
        for (auto& close : record_engine_stop(ctx)) {
            // These closes are built here and do not pass through this handler, so they get their
            // contact and line now. Their history records already exist, which is why they are not
            // recorded again.
            add_call_data(ctx, "CALL_CLOSED", close);
            ctx.host.emit_sip_event(close);
        }
    }
    // Precedes the forwarding branch, which returns early; a forwarded call would otherwise be
    // missing from the history.
    if (klass == "call") record_call_event(ctx, type, payload);
    if (type == "CALL_INCOMING" && forward_incoming(ctx, payload)) {
        ctx.host.emit_sip_event(payload);
        return;
    }
    follow_redirects(ctx, type, payload);
    if (type == "CALL_INCOMING") notify_incoming_call(ctx, payload);
    ctx.host.emit_sip_event(payload);
}

bool handle_engine_stopped(TelephonyContext& ctx, const EngineEventSource& source) {
    std::shared_ptr<Engine> released;
    const bool stopped = ctx.engine.with([&](EngineSlot& slot) {
        // The ids are compared because the end of an old connection can arrive after a new engine
        // has taken the slot. That late event must not take down the new engine.
        const bool own_end = source.connection_ended && slot.engine && slot.engine->id() == source.engine;
        // An empty slot passes this test too, so the status and maps are still reset when the
        // engine has already been removed.
        if (slot.engine && !own_end && engine_is_running(*slot.engine)) return false;
        // The handle is moved out under the lock and dropped after it. The status and the maps are
        // reset inside the engine lock, so code that holds one of their locks must not then ask
        // for the engine lock.
        released = std::move(slot.engine);
        slot.engine.reset();
        ctx.engine_status.set(JsonValue{{"type", "ENGINE_STOPPED"}});
        ctx.registrations.with([](Registrations& m) { m.clear(); });
        ctx.call_accounts.with([](CallAccounts& m) { m.clear(); });
        return true;
    });
    // Destroying the last handle kills a process that still runs; not under the lock.
    released.reset();
    return stopped;
}

}  // namespace solvani
