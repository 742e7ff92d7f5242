#pragma once

// Echo cancellation of the microphone against what the loudspeaker played.
// Players hand their samples to an EchoReference; each cancelling source
// listens to it and takes out as many samples as it captured.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace solvani::sip_engine {

// The played samples one source has not taken yet, in order. Older samples
// than `capacity` are dropped, so a source that stopped reading does not
// grow without end.
class EchoListener {
public:
    explicit EchoListener(std::size_t capacity) : capacity_(capacity) {}
    void push(std::span<const std::int16_t> played);
    // Exactly out.size() samples; silence where nothing was played.
    void pop(std::span<std::int16_t> out);

private:
    std::mutex m_;
    std::deque<std::int16_t> queue_;
    std::size_t capacity_;
};

class EchoReference {
public:
    void push(std::span<const std::int16_t> played);
    [[nodiscard]] std::shared_ptr<EchoListener> listen(std::size_t capacity);

private:
    std::mutex m_;
    std::vector<std::weak_ptr<EchoListener>> listeners_;
};

// speexdsp's canceller with its residual-echo suppression, working in
// frames of `frame` samples with a filter of `tail_ms`.
class EchoCanceller {
public:
    EchoCanceller(std::uint32_t rate, std::size_t frame, std::uint32_t tail_ms);
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;
    ~EchoCanceller();

    [[nodiscard]] std::size_t frame() const { return frame_; }
    // In place; whole frames are cancelled, a shorter remainder is left as is.
    void process(std::span<std::int16_t> captured, std::span<const std::int16_t> played);

private:
    std::size_t frame_;
    SpeexEchoState_* echo_ = nullptr;
    SpeexPreprocessState_* pre_ = nullptr;
    std::vector<std::int16_t> out_;
};

}  // namespace solvani::sip_engine
