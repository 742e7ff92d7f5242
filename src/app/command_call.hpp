#pragma once

// One call of a page command as the shell hands it over, and the channel
// that answers it exactly once.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "json/json_value.hpp"

namespace solvani {

// The page passed raw bytes instead of an argument object.
struct RawPayload {
    std::string bytes;
};

using CallArgs = std::variant<JsonValue, RawPayload>;

class ReplyChannel {
public:
    // Receives the answer: ok with the reply's JSON text, or not ok with the
    // rejection's JSON value (an error text as a JSON string).
    using Sink = std::move_only_function<void(bool ok, std::string json)>;

    ReplyChannel() = default;
    explicit ReplyChannel(Sink sink) : sink_(std::move(sink)) {}
    ReplyChannel(ReplyChannel&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
    ReplyChannel& operator=(ReplyChannel&& other) noexcept;
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;
    // A call dropped without an answer (a task refused during shutdown) is
    // still answered, so the page never waits for ever.
    ~ReplyChannel();

    // Each answers once; later answers are ignored.
    void resolve(std::string json_text);
    void reject(std::string_view error_text);

    [[nodiscard]] bool answered() const { return !sink_; }

private:
    void send(bool ok, std::string json);
    Sink sink_;
};

struct CommandCall {
    std::string name;
    CallArgs args;
    ReplyChannel reply;
};

}  // namespace solvani
