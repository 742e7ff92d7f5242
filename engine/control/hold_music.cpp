/*
 * Registers an audio source that loops a WAV file as 16-bit mono frames. alloc() reads the whole
 * file when a stream opens and starts a ticker, whose callback next_frame() fills one frame and
 * hands it to the stack's read handler. The stack's reference-counted state points to a separate
 * C++ object, which destructor() takes down.
 */
#include "control/hold_music.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/paced_ticker.hpp"
#include "control/wav_samples.hpp"

using namespace solvani::sip_engine;

// 1.0.0 reads the source back from the first member of its state.
struct ausrc_st {
    const struct ausrc* as;
    // A pointer, because the outer state comes zeroed from mem_zalloc, which runs no constructors.
    struct MusicLoop* loop;
};

struct MusicLoop {
    std::vector<std::int16_t> music;  // empty: silence
    // Next sample to play; stays below music.size() whenever there is music.
    std::size_t at = 0;
    std::vector<std::int16_t> frame;
    ausrc_read_h* rh = nullptr;
    void* arg = nullptr;
    std::unique_ptr<PacedTicker> ticker;
};

namespace {

void next_frame(ausrc_st* st) {
    MusicLoop& m = *st->loop;
    for (auto& s : m.frame) {
        if (m.music.empty()) {
            s = 0;
            continue;
        }
        s = m.music[m.at];
        // Wraps within a frame, so one frame may hold the end of the music and its beginning.
        m.at = (m.at + 1) % m.music.size();
    }
    auframe af{};
    af.fmt = BARESIP_AUFMT_S16LE;
    af.sampv = m.frame.data();
    af.sampc = m.frame.size();
    // Milliseconds turned into microseconds.
    af.timestamp = tmr_jiffies() * 1000;
    m.rh(&af, m.arg);
}

void destructor(void* arg) {
    auto* st = static_cast<ausrc_st*>(arg);
    if (st->loop) {
        // The ticker goes first, while the music and frame its callback uses still exist.
        st->loop->ticker.reset();
        delete st->loop;
    }
}

int alloc(struct ausrc_st** stp, const struct ausrc* as, struct media_ctx** /*ctx*/, struct ausrc_prm* prm,
          const char* device, ausrc_read_h* rh, ausrc_error_h* /*errh*/, void* arg) {
    if (!stp || !prm || !rh) return EINVAL;
    // A packet time of zero would give empty frames and a ticker without an interval.
    if (prm->fmt != BARESIP_AUFMT_S16LE || prm->ch != 1 || prm->ptime == 0) return ENOTSUP;
    auto* st = static_cast<ausrc_st*>(mem_zalloc(sizeof(ausrc_st), destructor));
    if (!st) return ENOMEM;
    st->as = as;
    st->loop = new MusicLoop;
    MusicLoop& m = *st->loop;
    m.rh = rh;
    m.arg = arg;
    // Samples per packet: 8000 Hz at 20 ms gives 160.
    m.frame.assign(static_cast<std::size_t>(prm->srate) * prm->ptime / 1000, 0);
    std::ifstream file(device ? device : "", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (auto samples = wav_samples(bytes, prm->srate)) {
        m.music = std::move(*samples);
    } else {
        // The source still opens, so a missing or unreadable file does not fail the stream.
        warning("solvani: musica di attesa non leggibile, silenzio al suo posto\n");
    }
    // Started last: next_frame() needs the handler, frame and music in place.
    m.ticker = std::make_unique<PacedTicker>(std::chrono::milliseconds(prm->ptime), [st] { next_frame(st); });
    *stp = st;
    return 0;
}

}  // namespace

namespace solvani::sip_engine {

HoldMusicSource::HoldMusicSource() { (void)ausrc_register(&source_, baresip_ausrcl(), hold_music_source, alloc); }

HoldMusicSource::~HoldMusicSource() { mem_deref(source_); }

}  // namespace solvani::sip_engine
