#pragma once

// The tags of each call's dialog, which 1.0.0 does not expose: learnt from
// the SIP messages as the stack sends and receives them (its trace hook).
// The same hook tells when the other party's offer holds or resumes a call,
// which 1.0.0 does not announce either.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace solvani::sip_engine {

struct DialogTagPair {
    std::string local;
    std::string remote;
};

class DialogTags {
public:
    // The other party's offer on a call: held or not.
    using OfferSeen = std::function<void(const std::string& call_id, bool holds)>;

    // Hooks into the SIP stack; one instance at a time.
    explicit DialogTags(OfferSeen offer_seen);
    DialogTags(const DialogTags&) = delete;
    DialogTags& operator=(const DialogTags&) = delete;
    ~DialogTags();

    // Both tags, once the dialog has them.
    [[nodiscard]] std::optional<DialogTagPair> tags(std::string_view call_id) const;
    void forget(std::string_view call_id);

    // The Replaces header of the INVITE that began this call, once.
    [[nodiscard]] std::optional<std::string> take_replaces(std::string_view call_id);

    // One message as it crossed the wire (tx: sent by us).
    void seen(bool tx, std::string_view message);

    // Someone else who reads the same messages (the hook is one).
    void also_show(std::function<void(bool tx, std::string_view message)> reader) { also_ = std::move(reader); }
    void show_also(bool tx, std::string_view message) const {
        if (also_) also_(tx, message);
    }

private:
    OfferSeen offer_seen_;
    std::function<void(bool, std::string_view)> also_;
    std::unordered_map<std::string, DialogTagPair> calls_;
    // Incoming INVITEs that replace a dialog, by Call-ID, until their call
    // is announced (they are not calls yet when they cross the wire).
    std::unordered_map<std::string, std::string> replaces_;
};

}  // namespace solvani::sip_engine
