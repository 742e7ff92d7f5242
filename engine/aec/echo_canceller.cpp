/*
 * Carries played samples to the sources that cancel them. EchoReference::push copies each block
 * into the queue of every live listener, a source pops from its own queue as many samples as it
 * captured, and EchoCanceller removes their echo from the capture. The queues are locked, so
 * player and source may run on different threads; the canceller has no lock and adapts from call
 * to call, so one thread at a time must feed it, in order.
 */
#include "aec/echo_canceller.hpp"

#include <algorithm>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

namespace solvani::sip_engine {

void EchoListener::push(std::span<const std::int16_t> played) {
    std::lock_guard lock(m_);
    queue_.insert(queue_.end(), played.begin(), played.end());
    // The oldest samples go first: with a capacity of 16000 and 15900 queued, a push of 320 makes
    // 16220 and drops the first 220.
    if (queue_.size() > capacity_) queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queue_.size() - capacity_));
}

void EchoListener::pop(std::span<std::int16_t> out) {
    std::lock_guard lock(m_);
    const std::size_t n = std::min(out.size(), queue_.size());
    std::copy_n(queue_.begin(), n, out.begin());
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::int16_t{0});
}

void EchoReference::push(std::span<const std::int16_t> played) {
    std::lock_guard lock(m_);
    // Listeners are held weakly, so a source ends its listening by releasing its pointer, and the
    // dead entry goes at the next push.
    std::erase_if(listeners_, [](const std::weak_ptr<EchoListener>& w) { return w.expired(); });
    for (const auto& w : listeners_) {
        if (auto l = w.lock()) l->push(played);
    }
}

std::shared_ptr<EchoListener> EchoReference::listen(std::size_t capacity) {
    auto l = std::make_shared<EchoListener>(capacity);
    std::lock_guard lock(m_);
    listeners_.push_back(l);
    return l;
}

EchoCanceller::EchoCanceller(std::uint32_t rate, std::size_t frame, std::uint32_t tail_ms) : frame_(frame) {
    const auto frame_size = static_cast<int>(frame);
    // The product is taken in 64 bits before dividing: 16000 Hz and 300 ms give a filter of 4800
    // samples. The next line keeps it at least one frame long.
    const auto filter = static_cast<int>(static_cast<std::uint64_t>(rate) * tail_ms / 1000);
    echo_ = speex_echo_state_init(frame_size, std::max(filter, frame_size));
    pre_ = speex_preprocess_state_init(frame_size, static_cast<int>(rate));
    int r = static_cast<int>(rate);
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    out_.resize(frame);
}

EchoCanceller::~EchoCanceller() {
    // The preprocessor goes first because it was given a pointer to the echo state.
    speex_preprocess_state_destroy(pre_);
    speex_echo_state_destroy(echo_);
}

void EchoCanceller::process(std::span<std::int16_t> captured, std::span<const std::int16_t> played) {
    const std::size_t n = std::min(captured.size(), played.size());
    for (std::size_t at = 0; at + frame_ <= n; at += frame_) {
        speex_echo_cancellation(echo_, captured.data() + at, played.data() + at, out_.data());
        speex_preprocess_run(pre_, out_.data());
        std::copy(out_.begin(), out_.end(), captured.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

}  // namespace solvani::sip_engine
