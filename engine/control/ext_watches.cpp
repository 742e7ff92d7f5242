/*
 * Ties each watched address to a subscription and turns what arrives on it into events. watch()
 * picks an account, subscribes and stores a Watch; the stack then calls notified() or closed()
 * with that Watch as argument, and both emit through its owner. Erasing the map entry ends the
 * subscription, because the Watch releases it when destroyed.
 */
#include "control/ext_watches.hpp"

#include "control/dialog_info.hpp"
#include "control/engine_events.hpp"
#include "control/engine_texts.hpp"

namespace solvani::sip_engine {

namespace {

// Lifetime in seconds that each SUBSCRIBE asks for.
constexpr uint32_t watch_expires = 600;

// Answers a challenge with the credentials of the account handed over as the subscription's auth
// argument.
int auth(char** user, char** pass, const char* realm, void* arg) {
    return account_auth(static_cast<const struct account*>(arg), user, pass, realm);
}

// The account that watches an address: one of the same domain, else the first.
struct ua* watching_ua(const std::string& uri) {
    const auto at = uri.find('@');
    std::string host = at == std::string::npos ? std::string() : uri.substr(at + 1);
    // "<sip:21@pbx:5060>" leaves "pbx". An address without "@" leaves an empty host, which matches
    // no account, so the first one is taken.
    host = host.substr(0, host.find_first_of(";:>"));
    struct ua* first = nullptr;
    for (struct le* le = list_head(uag_list()); le; le = le->next) {
        auto* ua = static_cast<struct ua*>(le->data);
        if (!first) first = ua;
        const std::string aor = account_aor(ua_account(ua));
        const auto aor_at = aor.find('@');
        if (!host.empty() && aor_at != std::string::npos && aor.substr(aor_at + 1).starts_with(host)) return ua;
    }
    // Null when there is no account at all, which watch() refuses.
    return first;
}

}  // namespace

struct ExtWatches::Watch {
    ExtWatches* owner = nullptr;
    std::string uri;
    struct sipsub* sub = nullptr;

    // After closed() the pointer is null, and releasing null does nothing.
    ~Watch() { mem_deref(sub); }

    static void notified(struct sip* sip, const struct sip_msg* msg, void* arg) {
        auto* w = static_cast<Watch*>(arg);
        (void)sip_treply(nullptr, sip, msg, 200, "OK");
        // A view into the message's buffer, read before this handler returns.
        const std::string_view body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
        w->owner->emit_(ext_state_event(w->uri, ext_state_from_dialog_info(body)));
    }

    static void closed(int /*err*/, const struct sip_msg* /*msg*/, const struct sipevent_substate* /*state*/,
                       void* arg) {
        auto* w = static_cast<Watch*>(arg);
        // mem_deref returns null, which clears the pointer so that the destructor does not release
        // the subscription a second time.
        w->sub = static_cast<struct sipsub*>(mem_deref(w->sub));
        w->owner->emit_(ext_state_event(w->uri, "offline"));
    }
};

ExtWatches::ExtWatches(Emit emit) : emit_(std::move(emit)) {}

ExtWatches::~ExtWatches() { watches_.clear(); }

std::string ExtWatches::watch(std::span<const std::string> uris) {
    for (const auto& uri : uris) {
        // A repeated address keeps its present subscription.
        if (watches_.contains(uri)) continue;
        struct ua* ua = watching_ua(uri);
        if (ua == nullptr) return std::string(text_no_account);
        struct account* acc = ua_account(ua);
        // On the heap, so the raw pointer given to the stack stays good when the owner moves into
        // the map.
        auto w = std::make_unique<Watch>();
        w->owner = this;
        w->uri = uri;
        const char* route = account_outbound(acc, 0);
        const char* routev[1] = {route};
        const int err = sipevent_subscribe(&w->sub, uag_sipevent_sock(), uri.c_str(), nullptr, account_aor(acc),
                                           "dialog", nullptr, watch_expires, ua_cuser(ua), routev, route ? 1 : 0,
                                           auth, acc, true, nullptr, Watch::notified, Watch::closed, w.get(),
                                           "Accept: application/dialog-info+xml\r\n");
        // The new Watch is destroyed here; addresses handled earlier in the list stay watched.
        if (err) return text_engine_failed("sottoscrizione", err);
        watches_.emplace(uri, std::move(w));
    }
    return {};
}

void ExtWatches::unwatch(std::span<const std::string> uris) {
    for (const auto& uri : uris) watches_.erase(uri);
}

void ExtWatches::unwatch_all() { watches_.clear(); }

}  // namespace solvani::sip_engine
