#pragma once

// The engine's own retries of failed registrations. 1.0.0's stack answers
// every new challenge with the same wrong credentials (16 REGISTERs in a
// few milliseconds) and then retries on its own schedule; here a refusal of
// the credentials ends the registration at once, until the account's
// interval passes, and other failures are retried after a back-off.

#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "common/baresip_api.hpp"
#include "control/register_watch.hpp"
#include "json/json_value.hpp"

namespace solvani::sip_engine {

class RegisterRetries {
public:
    explicit RegisterRetries(std::function<void(const JsonValue&)> send);
    RegisterRetries(const RegisterRetries&) = delete;
    RegisterRetries& operator=(const RegisterRetries&) = delete;
    ~RegisterRetries();

    // An engine event; true when it is to be kept from the back end (the
    // unregistering that stops a failed registration).
    bool event(struct ua* ua, enum ua_event ev);
    // A SIP message as the stack sends or receives it.
    void seen(bool tx, std::string_view message);
    // The account goes.
    void forget(struct ua* ua);
    // The engine stops: no retry any more.
    void close();
    // Every registration ends, without a word to the back end.
    void leave();
    // Every account registers now, but those whose credentials were refused.
    void register_again();

private:
    struct Entry;
    Entry& entry(struct ua* ua);
    void stop_registration(struct ua* ua);
    static void retry(void* arg);
    static void stop_then_wait(void* arg);

    std::function<void(const JsonValue&)> send_;
    CredentialWatch watch_;
    std::map<struct ua*, std::unique_ptr<Entry>> entries_;
    bool stopping_ = false;
    bool closed_ = false;
};

}  // namespace solvani::sip_engine
