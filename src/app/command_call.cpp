/*
 * Delivers a command's answer at most once: the sink is given up on first use, and a channel
 * destroyed or assigned over while still unanswered rejects its call.
 */
#include "app/command_call.hpp"

#include "json/json_writer.hpp"

namespace solvani {

ReplyChannel& ReplyChannel::operator=(ReplyChannel&& other) noexcept {
    if (this != &other) {
        // The inner quotes are needed because send() takes finished JSON text.
        if (sink_) send(false, "\"the command ended without a reply\"");
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

ReplyChannel::~ReplyChannel() {
    if (sink_) send(false, "\"the command ended without a reply\"");
}

void ReplyChannel::resolve(std::string json_text) { send(true, std::move(json_text)); }

void ReplyChannel::reject(std::string_view error_text) {
    std::string json;
    append_json_string(json, error_text);
    send(false, std::move(json));
}

void ReplyChannel::send(bool ok, std::string json) {
    if (!sink_) return;
    // Emptied before the call, so a sink that throws or re-enters still leaves the channel
    // answered.
    Sink sink = std::exchange(sink_, nullptr);
    try {
        sink(ok, std::move(json));
    } catch (...) {
        // The shell's own delivery failed; there is no one left to tell.
    }
}

}  // namespace solvani
