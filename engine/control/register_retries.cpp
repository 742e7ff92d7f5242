/*
 * Schedules registration retries with one timer entry per user agent. event() takes the failures
 * the stack reports, while seen() finds refused credentials in the SIP messages themselves; both
 * lead to a stopped registration and a timer that ends in retry(). The stopping_ flag marks the
 * unregistering done here, so that event() can hold it back, and closed_ keeps new entries from
 * being made once the engine stops.
 */
#include "control/register_retries.hpp"

#include <string>

#include "control/engine_events.hpp"

namespace solvani::sip_engine {

struct RegisterRetries::Entry {
    RegisterRetries* owner = nullptr;
    struct ua* ua = nullptr;
    struct tmr timer {};
    std::uint32_t failures = 0;  // in a row
    // Worked out when the failure arrives, and used by stop_then_wait() on the next turn of the
    // event loop.
    std::uint32_t wait_seconds = 0;
    // Set until the interval has passed or a registration succeeds; register_again() passes over
    // such accounts.
    bool refused = false;
};

RegisterRetries::RegisterRetries(std::function<void(const JsonValue&)> send) : send_(std::move(send)) {}

RegisterRetries::~RegisterRetries() {
    // Timers hold raw pointers to the entries, so they are cancelled before the map frees them.
    for (auto& [ua, e] : entries_) tmr_cancel(&e->timer);
}

RegisterRetries::Entry& RegisterRetries::entry(struct ua* ua) {
    auto& e = entries_[ua];
    if (!e) {
        e = std::make_unique<Entry>();
        e->owner = this;
        e->ua = ua;
        tmr_init(&e->timer);
    }
    return *e;
}

bool RegisterRetries::event(struct ua* ua, enum ua_event ev) {
    if (ua == nullptr || closed_) return false;
    switch (ev) {
        case UA_EVENT_UNREGISTERING:
            // True just while stop_registration() runs; an unregistering from elsewhere is passed
            // on.
            return stopping_;
        case UA_EVENT_REGISTER_OK: {
            Entry& e = entry(ua);
            tmr_cancel(&e.timer);
            e.failures = 0;
            e.refused = false;
            return false;
        }
        case UA_EVENT_REGISTER_FAIL: {
            Entry& e = entry(ua);
            ++e.failures;
            // With an interval of 300 s, failures in a row wait 30, 60, 120, 240 and then 300 s.
            e.wait_seconds = register_retry_seconds(RegisterFailure::Other, e.failures, account_regint(ua_account(ua)));
            // The stack is still in its answer handler: the registration is
            // stopped right after it, which also ends the stack's own retries.
            tmr_start(&e.timer, 0, stop_then_wait, &e);
            return false;
        }
        default:
            return false;
    }
}

void RegisterRetries::seen(bool tx, std::string_view message) {
    auto refusal = watch_.seen(tx, message);
    if (!refusal || closed_) return;
    struct ua* ua = nullptr;
    for (struct le* le = list_head(uag_list()); le; le = le->next) {
        auto* candidate = static_cast<struct ua*>(le->data);
        const char* aor = account_aor(ua_account(candidate));
        if (aor != nullptr && refusal->aor == aor) ua = candidate;
    }
    if (ua == nullptr) return;
    // Before the stack sees the answer: it would answer the next challenge
    // with the same credentials.
    stop_registration(ua);
    Entry& e = entry(ua);
    e.refused = true;
    // A refusal waits the full interval whatever the count, and a later failure of another kind
    // starts again from the shortest wait.
    e.failures = 0;
    e.wait_seconds =
        register_retry_seconds(RegisterFailure::CredentialsRefused, 1, account_regint(ua_account(ua)));
    tmr_start(&e.timer, static_cast<std::uint64_t>(e.wait_seconds) * 1000, retry, &e);
    // Sent directly: through event() it would count as an ordinary failure and replace the timer
    // just set.
    if (auto ev = engine_event(ua, UA_EVENT_REGISTER_FAIL, nullptr, refusal->reason.c_str())) send_(*ev);
}

// To be called before the user agent is destroyed, since the pending timer would otherwise use its
// pointer.
void RegisterRetries::forget(struct ua* ua) {
    const auto it = entries_.find(ua);
    if (it == entries_.end()) return;
    tmr_cancel(&it->second->timer);
    entries_.erase(it);
}

void RegisterRetries::close() {
    closed_ = true;
    for (auto& [ua, e] : entries_) tmr_cancel(&e->timer);
    entries_.clear();
}

// Entries and their timers are left as they are; register_again() is what starts the accounts
// anew.
void RegisterRetries::leave() {
    for (struct le* le = list_head(uag_list()); le; le = le->next) stop_registration(static_cast<struct ua*>(le->data));
}

void RegisterRetries::register_again() {
    if (closed_) return;
    for (struct le* le = list_head(uag_list()); le; le = le->next) {
        auto* ua = static_cast<struct ua*>(le->data);
        // An interval of zero means the account does not register.
        if (account_regint(ua_account(ua)) == 0) continue;
        Entry& e = entry(ua);
        if (e.refused) continue;
        tmr_cancel(&e.timer);
        e.failures = 0;
        (void)ua_register(ua);
    }
}

void RegisterRetries::stop_registration(struct ua* ua) {
    // Relies on ua_unregister raising its event before it returns.
    stopping_ = true;
    ua_unregister(ua);
    stopping_ = false;
}

void RegisterRetries::stop_then_wait(void* arg) {
    auto* e = static_cast<Entry*>(arg);
    e->owner->stop_registration(e->ua);
    // The timer that has just fired is used again, now for the wait itself.
    tmr_start(&e->timer, static_cast<std::uint64_t>(e->wait_seconds) * 1000, retry, e);
}

void RegisterRetries::retry(void* arg) {
    auto* e = static_cast<Entry*>(arg);
    // Cleared first, so that register_again() includes the account from here on.
    e->refused = false;
    (void)ua_register(e->ua);
}

}  // namespace solvani::sip_engine
