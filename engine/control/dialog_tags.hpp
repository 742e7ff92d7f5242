#pragma once

// The tags of each call's dialog, which 1.0.0 does not expose: learnt from
// the SIP messages as the stack sends and receives them (its trace hook).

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
    // Hooks into the SIP stack; one instance at a time.
    DialogTags();
    DialogTags(const DialogTags&) = delete;
    DialogTags& operator=(const DialogTags&) = delete;
    ~DialogTags();

    // Both tags, once the dialog has them.
    [[nodiscard]] std::optional<DialogTagPair> tags(std::string_view call_id) const;
    void forget(std::string_view call_id);

    // One message as it crossed the wire (tx: sent by us).
    void seen(bool tx, std::string_view message);

private:
    std::unordered_map<std::string, DialogTagPair> calls_;
};

}  // namespace solvani::sip_engine
