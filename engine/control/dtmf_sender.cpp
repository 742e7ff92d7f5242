/*
 * Plays DTMF digits through timers of the SIP stack's event loop, with one queue per call id.
 * send() appends digits and, if the call had no queue yet, takes the first step at once; after
 * that each timer tick takes the next step until the queue is used up or the call is gone.
 */
#include "control/dtmf_sender.hpp"

#include "control/call_lookup.hpp"

namespace solvani::sip_engine {

namespace {

constexpr uint64_t tone_ms = 100;
constexpr uint64_t gap_ms = 60;

}  // namespace

struct DtmfSender::Queue {
    DtmfSender* owner = nullptr;
    std::string call_id;
    std::string digits;
    bool pressed = false;
    struct tmr timer {};

    // The timer keeps a raw pointer to this queue, so it has to be cancelled before the memory
    // goes.
    ~Queue() { tmr_cancel(&timer); }

    static void tick(void* arg) {
        auto* q = static_cast<Queue*>(arg);
        q->owner->step(*q);
    }
};

DtmfSender::DtmfSender() = default;

DtmfSender::~DtmfSender() { queues_.clear(); }

void DtmfSender::send(std::string_view call_id, std::string_view digits) {
    auto& q = queues_[std::string(call_id)];
    const bool idle = !q;
    if (idle) {
        q = std::make_unique<Queue>();
        q->owner = this;
        q->call_id = std::string(call_id);
        tmr_init(&q->timer);
    }
    q->digits += digits;
    if (idle) step(*q);
}

void DtmfSender::forget(std::string_view call_id) { queues_.erase(std::string(call_id)); }

// Presses and releases alternate. "12" presses 1 at 0 ms, releases at 100, presses 2 at 160,
// releases at 260, and drops the queue at 320.
void DtmfSender::step(Queue& q) {
    struct call* call = find_call(q.call_id);
    if (call == nullptr || (!q.pressed && q.digits.empty())) {
        if (call != nullptr && q.pressed) (void)call_send_digit(call, BARESIP_KEYCODE_REL);
        // Copied because the erase destroys q.call_id with the queue.
        const std::string id = q.call_id;
        queues_.erase(id);  // q is gone from here on
        return;
    }
    if (q.pressed) {
        (void)call_send_digit(call, BARESIP_KEYCODE_REL);
        q.pressed = false;
        tmr_start(&q.timer, gap_ms, Queue::tick, &q);
        return;
    }
    (void)call_send_digit(call, q.digits.front());
    q.digits.erase(0, 1);
    q.pressed = true;
    tmr_start(&q.timer, tone_ms, Queue::tick, &q);
}

}  // namespace solvani::sip_engine
