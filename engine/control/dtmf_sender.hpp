#pragma once

// DTMF as RFC 4733 events, one event per digit: each digit is pressed for a
// tone's length and released before the next, so that a text of several
// digits never runs together into one event.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/baresip_api.hpp"

namespace solvani::sip_engine {

class DtmfSender {
public:
    DtmfSender();
    DtmfSender(const DtmfSender&) = delete;
    DtmfSender& operator=(const DtmfSender&) = delete;
    ~DtmfSender();

    // Queues the digits after those still being sent for the call.
    void send(std::string_view call_id, std::string_view digits);
    void forget(std::string_view call_id);

    struct Queue;

private:
    void step(Queue& q);
    std::unordered_map<std::string, std::unique_ptr<Queue>> queues_;
};

}  // namespace solvani::sip_engine
