/*
 * Watches the SIP messages passing through the stack and keeps, by Call-ID, both dialog tags and
 * any Replaces value of an incoming first INVITE. The trace hook feeds seen; tags and
 * take_replaces read what it gathered. Entries in calls_ stay until forget is called. The hook
 * reaches the object through one static pointer, so one instance is served at a time.
 */
#include "control/dialog_tags.hpp"

#include "common/baresip_api.hpp"
#include "control/call_lookup.hpp"
#include "control/sip_message.hpp"

namespace solvani::sip_engine {

namespace {

// The stack's trace hook carries no argument of ours.
DialogTags* hooked = nullptr;

void trace(bool tx, enum sip_transp /*tp*/, const struct sa* /*src*/, const struct sa* /*dst*/, const uint8_t* pkt,
           size_t len, void* /*arg*/) {
    if (hooked == nullptr || pkt == nullptr) return;
    const std::string_view message(reinterpret_cast<const char*>(pkt), len);
    hooked->seen(tx, message);
    hooked->show_also(tx, message);
}

}  // namespace

DialogTags::DialogTags(OfferSeen offer_seen) : offer_seen_(std::move(offer_seen)) {
    hooked = this;
    sip_set_trace_handler(uag_sip(), trace);
}

DialogTags::~DialogTags() {
    sip_set_trace_handler(uag_sip(), nullptr);
    hooked = nullptr;
}

void DialogTags::seen(bool tx, std::string_view message) {
    auto ids = read_dialog_ids(message);
    if (!ids) return;
    // Stored before the call lookup below, since the call may not exist yet when its INVITE
    // arrives.
    if (!tx && ids->request && ids->method == "INVITE" && ids->to_tag.empty() && !ids->replaces.empty()) {
        // Bounded: an INVITE the stack turned away never becomes a call.
        if (replaces_.size() >= 32) replaces_.clear();
        replaces_[ids->call_id] = ids->replaces;
    }
    if (find_call(ids->call_id) == nullptr) return;
    // From names us in the requests we send and in the answers to them.
    const bool from_is_us = tx == ids->request;
    // For a received INVITE tx is false and request true, so From is the other side and its tag
    // becomes the remote one.
    const std::string& local = from_is_us ? ids->from_tag : ids->to_tag;
    const std::string& remote = from_is_us ? ids->to_tag : ids->from_tag;
    DialogTagPair& pair = calls_[ids->call_id];
    // A first INVITE has no To tag; an empty tag must not wipe out one already learned.
    if (!local.empty()) pair.local = local;
    if (!remote.empty()) pair.remote = remote;
    // A To tag marks a request inside an existing dialog, so the first INVITE of a call is not
    // reported as a new offer.
    const bool offer = !tx && ids->request && !ids->to_tag.empty() && (ids->method == "INVITE" || ids->method == "UPDATE");
    if (offer && offer_seen_) {
        if (auto holds = sdp_holds(message)) offer_seen_(ids->call_id, *holds);
    }
}

std::optional<DialogTagPair> DialogTags::tags(std::string_view call_id) const {
    const auto it = calls_.find(std::string(call_id));
    if (it == calls_.end() || it->second.local.empty() || it->second.remote.empty()) return std::nullopt;
    return it->second;
}

void DialogTags::forget(std::string_view call_id) {
    calls_.erase(std::string(call_id));
    replaces_.erase(std::string(call_id));
}

std::optional<std::string> DialogTags::take_replaces(std::string_view call_id) {
    const auto it = replaces_.find(std::string(call_id));
    if (it == replaces_.end()) return std::nullopt;
    // The value is handed out once: a second call for the same id finds nothing.
    std::string value = std::move(it->second);
    replaces_.erase(it);
    return value;
}

}  // namespace solvani::sip_engine
