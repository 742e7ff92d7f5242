#pragma once

// The tags of each call's dialog, which 1.0.0 does not expose: learnt from
// the SIP messages as the stack sends and receives them (its trace hook).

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

    // Someone else who reads the same messages (the hook is one).
    void also_show(std::function<void(bool tx, std::string_view message)> reader) { also_ = std::move(reader); }
    void show_also(bool tx, std::string_view message) const {
        if (also_) also_(tx, message);
    }

private:
    std::function<void(bool, std::string_view)> also_;
    std::unordered_map<std::string, DialogTagPair> calls_;
};

}  // namespace solvani::sip_engine
