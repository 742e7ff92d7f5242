// lvaec.so: the source and player "lvaec", wrapping a device of another
// driver ("[gain:]<driver>/<device>"). The player applies the call volume and
// keeps what it played; the source cancels that echo from the microphone,
// unless "gain:" asks for the volume alone. Wrapping the devices, rather than
// filtering the stream, keeps the echo canceller on the devices' own 16 kHz
// audio whatever the codec's rate.
//
// With SOLVANI_ENGINE_AUDIO=null both sides use a paced silent device
// instead of the driver (tests: no sound card, and ALSA's null device is
// not paced).

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aec/device_spec.hpp"
#include "aec/echo_canceller.hpp"
#include "aec/volume_gain.hpp"
#include "common/baresip_api.hpp"
#include "common/paced_ticker.hpp"

using namespace solvani::sip_engine;

namespace {

constexpr std::uint32_t default_tail_ms = 300;

// Shared by all sources, players and the volume command. The volume is atomic because the command
// stores it while a device's thread loads it, and the reference does its own locking. The tail is
// set in module_init before anything is registered, so it needs neither.
struct ModuleState {
    struct ausrc* source = nullptr;
    struct auplay* player = nullptr;
    std::atomic<std::uint32_t> volume{100};
    std::uint32_t tail_ms = default_tail_ms;
    EchoReference reference;
};

// The one instance, between the module's init and close.
ModuleState* module_state = nullptr;

bool null_audio() {
    const char* v = std::getenv("SOLVANI_ENGINE_AUDIO");
    return v != nullptr && std::strcmp(v, "null") == 0;
}

// Counts samples over all channels, rounding down: 16000 Hz, 1 channel and 20 ms give 320, and two
// channels give 640.
std::size_t frame_samples(std::uint32_t srate, std::uint8_t ch, std::uint32_t ptime) {
    return static_cast<std::size_t>(srate) * ch * ptime / 1000;
}

}  // namespace

// 1.0.0 reads the source and the player back from the first member of
// their states.
struct ausrc_st {
    const struct ausrc* as;
    // A plain pointer, because mem_zalloc gives zeroed memory and runs no constructors. The C++
    // members live in the impl, which the destructor function deletes.
    struct SourceImpl* impl;
};

struct auplay_st {
    const struct auplay* ap;
    struct PlayerImpl* impl;
};

struct SourceImpl {
    struct ausrc_st* inner = nullptr;
    std::unique_ptr<PacedTicker> ticker;
    ausrc_read_h* rh = nullptr;
    ausrc_error_h* errh = nullptr;
    void* arg = nullptr;
    // Set together with `played`, or both stay null; source_frame tests only this one before using
    // the two.
    std::unique_ptr<EchoCanceller> canceller;
    std::shared_ptr<EchoListener> played;
    // Scratch for the samples popped from `played`, resized to each captured frame.
    std::vector<std::int16_t> reference;
    std::vector<std::int16_t> silence;
    int fmt = BARESIP_AUFMT_S16LE;
};

struct PlayerImpl {
    struct auplay_st* inner = nullptr;
    std::unique_ptr<PacedTicker> ticker;
    auplay_write_h* wh = nullptr;
    void* arg = nullptr;
    // False for "gain:" and for more than one channel; the volume still applies then, but nothing
    // is pushed to the reference.
    bool keep_reference = true;
    std::vector<std::int16_t> buffer;
};

namespace {

// Called by the wrapped driver or by the ticker, with the outer state as argument. Echo is removed
// inside the frame's own buffer, so the reader gets the same frame. Each captured frame takes an
// equal number of played samples, which keeps the two streams in step.
void source_frame(struct auframe* af, void* arg) {
    auto* st = static_cast<ausrc_st*>(arg);
    SourceImpl& s = *st->impl;
    if (s.canceller && af->fmt == BARESIP_AUFMT_S16LE && af->sampv != nullptr) {
        std::span<std::int16_t> captured(static_cast<std::int16_t*>(af->sampv), af->sampc);
        s.reference.resize(af->sampc);
        s.played->pop(s.reference);
        s.canceller->process(captured, s.reference);
    }
    s.rh(af, s.arg);
}

void source_error(int err, const char* str, void* arg) {
    auto* st = static_cast<ausrc_st*>(arg);
    if (st->impl->errh) st->impl->errh(err, str, st->impl->arg);
}

void source_destructor(void* arg) {
    auto* st = static_cast<ausrc_st*>(arg);
    if (st->impl) {
        // The driver's thread and the ticker call into the impl: stop them first.
        st->impl->ticker.reset();
        // mem_deref returns null, so this releases the wrapped source and clears the pointer in
        // one step.
        st->impl->inner = static_cast<struct ausrc_st*>(mem_deref(st->impl->inner));
        delete st->impl;
    }
}

int source_alloc(struct ausrc_st** stp, const struct ausrc* as, struct media_ctx** ctx, struct ausrc_prm* prm,
                 const char* device, ausrc_read_h* rh, ausrc_error_h* errh, void* arg) {
    if (!stp || !prm || !rh || !module_state) return EINVAL;
    if (prm->fmt != BARESIP_AUFMT_S16LE) return ENOTSUP;
    auto spec = parse_wrapped_device(device ? device : "");
    if (!spec) return EINVAL;

    // From here on the state owns whatever is added to it, so one mem_deref undoes a partial setup
    // through source_destructor.
    auto* st = static_cast<ausrc_st*>(mem_zalloc(sizeof(ausrc_st), source_destructor));
    if (!st) return ENOMEM;
    st->as = as;
    st->impl = new SourceImpl;
    SourceImpl& s = *st->impl;
    s.rh = rh;
    s.errh = errh;
    s.arg = arg;
    const std::size_t frame = frame_samples(prm->srate, prm->ch, prm->ptime);
    // Cancelling is for mono only; other layouts pass through unchanged. The frame must not be
    // zero, since EchoCanceller::process advances by it and would never end.
    if (!spec->gain_only && prm->ch == 1 && frame > 0) {
        s.canceller = std::make_unique<EchoCanceller>(prm->srate, frame, module_state->tail_ms);
        // Room for 50 frames: with 320 samples in 20 ms that is 16000 samples, or one second of
        // played sound.
        s.played = module_state->reference.listen(frame * 50);
    }

    int err = 0;
    if (null_audio()) {
        s.silence.assign(frame, 0);
        // The ticker's thread starts in its constructor and ticks at once, so the handlers, the
        // canceller and the silence buffer must be set before this point.
        s.ticker = std::make_unique<PacedTicker>(std::chrono::milliseconds(prm->ptime), [st] {
            SourceImpl& impl = *st->impl;
            auframe af{};
            // The canceller writes into this buffer and the reader is handed it too, so it is
            // cleared before every tick.
            std::fill(impl.silence.begin(), impl.silence.end(), std::int16_t{0});
            af.fmt = BARESIP_AUFMT_S16LE;
            af.sampv = impl.silence.data();
            af.sampc = impl.silence.size();
            // tmr_jiffies counts milliseconds; the timestamp is in microseconds.
            af.timestamp = tmr_jiffies() * 1000;
            source_frame(&af, st);
        });
    } else {
        // The wrapped driver is given our callbacks and `st`, so its frames pass through
        // source_frame before they reach the caller's reader.
        err = ausrc_alloc(&s.inner, baresip_ausrcl(), ctx, spec->driver.c_str(), prm, spec->device.c_str(),
                          source_frame, source_error, st);
    }
    if (err) {
        mem_deref(st);
        return err;
    }
    *stp = st;
    return 0;
}

// The order matters. The caller's handler first fills the buffer, then the volume is applied, and
// only then is the reference taken, so the canceller compares the microphone with the sound at the
// level the loudspeaker gives it.
void player_write(void* sampv, size_t sampc, void* arg) {
    auto* st = static_cast<auplay_st*>(arg);
    PlayerImpl& p = *st->impl;
    p.wh(sampv, sampc, p.arg);
    std::span<std::int16_t> samples(static_cast<std::int16_t*>(sampv), sampc);
    apply_volume(samples, module_state ? module_state->volume.load() : 100);
    if (p.keep_reference && module_state) module_state->reference.push(samples);
}

void player_destructor(void* arg) {
    auto* st = static_cast<auplay_st*>(arg);
    if (st->impl) {
        // As in the source, the ticker and the wrapped player must be gone before the impl is
        // deleted, because player_write reaches it through `st`.
        st->impl->ticker.reset();
        st->impl->inner = static_cast<struct auplay_st*>(mem_deref(st->impl->inner));
        delete st->impl;
    }
}

int player_alloc(struct auplay_st** stp, const struct auplay* ap, struct auplay_prm* prm, const char* device,
                 auplay_write_h* wh, void* arg) {
    if (!stp || !prm || !wh || !module_state) return EINVAL;
    if (prm->fmt != BARESIP_AUFMT_S16LE) return ENOTSUP;
    auto spec = parse_wrapped_device(device ? device : "");
    if (!spec) return EINVAL;

    auto* st = static_cast<auplay_st*>(mem_zalloc(sizeof(auplay_st), player_destructor));
    if (!st) return ENOMEM;
    st->ap = ap;
    st->impl = new PlayerImpl;
    PlayerImpl& p = *st->impl;
    p.wh = wh;
    p.arg = arg;
    // The same mono rule as the source: interleaved stereo would not line up sample by sample with
    // a mono capture.
    p.keep_reference = !spec->gain_only && prm->ch == 1;

    int err = 0;
    if (null_audio()) {
        p.buffer.assign(frame_samples(prm->srate, prm->ch, prm->ptime), 0);
        // The silent player still asks the caller for samples every period, and they go through
        // volume and reference as with a real device.
        p.ticker = std::make_unique<PacedTicker>(std::chrono::milliseconds(prm->ptime), [st] {
            player_write(st->impl->buffer.data(), st->impl->buffer.size(), st);
        });
    } else {
        err = auplay_alloc(&p.inner, baresip_auplayl(), spec->driver.c_str(), prm, spec->device.c_str(), player_write,
                           st);
    }
    if (err) {
        mem_deref(st);
        return err;
    }
    *stp = st;
    return 0;
}

// "lvaec_volume [percent]": sets the volume (0 to 400) when given, and
// answers the volume now in force.
int volume_command(struct re_printf* pf, void* arg) {
    const auto* carg = static_cast<const struct cmd_arg*>(arg);
    if (!module_state) return EINVAL;
    if (carg && carg->prm && carg->prm[0] != '\0') {
        char* end = nullptr;
        const unsigned long v = std::strtoul(carg->prm, &end, 10);
        // The whole text must be a number in range: "80" passes, while "80x", "abc" and "401" are
        // refused and leave the volume as it was.
        if (end == carg->prm || *end != '\0' || v > max_volume) return EINVAL;
        module_state->volume.store(static_cast<std::uint32_t>(v));
    }
    return re_hprintf(pf, "%u", module_state->volume.load());
}

const struct cmd commands[] = {
    {"lvaec_volume", 0, BARESIP_CMD_PRM, "Volume of the lvaec player", volume_command},
};

int module_init() {
    // Must come before the registrations, as both alloc functions refuse to work while the state
    // is null.
    module_state = new ModuleState;
    std::uint32_t v = 0;
    // A configured value that is too high is capped, unlike in the command: 500 becomes 400. With
    // no such key the volume stays at 100.
    if (conf_get_u32(conf_cur(), "lvaec_volume", &v) == 0) module_state->volume.store(std::min(v, max_volume));
    if (conf_get_u32(conf_cur(), "lvaec_tail_ms", &v) == 0 && v > 0) module_state->tail_ms = v;
    int err = ausrc_register(&module_state->source, baresip_ausrcl(), "lvaec", source_alloc);
    err |= auplay_register(&module_state->player, baresip_auplayl(), "lvaec", player_alloc);
    // All three registrations are tried. The codes are OR-ed, so the result tells only whether
    // something failed, not which error it was.
    err |= cmd_register(baresip_commands(), commands, sizeof(commands) / sizeof(commands[0]));
    if (null_audio()) info("lvaec: dispositivo audio silenzioso (SOLVANI_ENGINE_AUDIO=null)\n");
    return err;
}

int module_close() {
    if (!module_state) return 0;
    // The command, source and player are withdrawn before the state they use is deleted.
    cmd_unregister(baresip_commands(), commands);
    module_state->source = static_cast<struct ausrc*>(mem_deref(module_state->source));
    module_state->player = static_cast<struct auplay*>(mem_deref(module_state->player));
    delete module_state;
    module_state = nullptr;
    return 0;
}

}  // namespace

// baresip finds a module by the symbol "exports". extern "C" keeps that name unmangled and gives
// the const object external linkage, and the attribute keeps it visible in the shared object.
extern "C" __attribute__((visibility("default"))) const struct mod_export exports = {
    "lvaec", "sound", module_init, module_close};
