/*
 * Gives engine modules the C interface through which they plug into baresip and drive it. For
 * audio, a module registers an alloc handler under a name; opening a device by that name runs the
 * handler, and samples then flow through the read or write callback it was given. Other parts
 * cover configuration, calls and their events, and text commands. The compiler cannot compare
 * these declarations with the running executable, so member order, array sizes and enumerator
 * values must match it exactly; a mismatch would still build and then read the wrong memory.
 */
#pragma once

// The part of Debian's baresip 1.0.0 that the engine modules call, declared
// here because Debian ships no baresip header. Every name is checked against
// the symbols the baresip executable exports; the types and values are those
// of the 1.0.0 public interface. libre's own headers come from libre-dev.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

// As libre itself was built (its headers depend on these).
#define HAVE_STDBOOL_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_INET6 1

extern "C" {
#include <re.h>

// ---- Audio frames and formats -------------------------------------------

// Sample formats; the engine is configured for signed 16-bit samples.
enum { BARESIP_AUFMT_S16LE = 0 };

// One block of samples on its way from a source to its reader. The buffer may be changed in place,
// as lvaec does when it cancels echo.
struct auframe {
    // Tells how to read sampv, so check it before casting the pointer.
    int fmt;
    void* sampv;
    // A count of samples over all channels, not of bytes: 320 samples of 16 bits take 640 bytes.
    size_t sampc;
    // In microseconds.
    uint64_t timestamp;
};

// ---- Audio sources and players ------------------------------------------

struct media_ctx;
struct ausrc;
// Each source module defines this struct for itself, so two modules hold different layouts under
// one name. Others may handle it only by pointer.
struct ausrc_st;
struct auplay;
struct auplay_st;

// What the opener asks of a source. ptime is the length of a frame in milliseconds, so srate
// 16000, ch 1 and ptime 20 mean 320 samples a frame.
struct ausrc_prm {
    uint32_t srate;
    uint8_t ch;
    uint32_t ptime;
    int fmt;
};

// The same members as ausrc_prm, but a separate type; the two cannot be passed for one another.
struct auplay_prm {
    uint32_t srate;
    uint8_t ch;
    uint32_t ptime;
    int fmt;
};

// The source pushes: it calls this with each captured frame, on whatever thread it captures, so
// the handler must not assume the main thread.
typedef void(ausrc_read_h)(struct auframe* af, void* arg);
// A source may be opened without one, so test for null before calling.
typedef void(ausrc_error_h)(int err, const char* str, void* arg);
// On success the handler stores its new state in *stp and returns 0; otherwise it returns an errno
// code. `arg` belongs to the caller and must be handed back unchanged to rh and errh.
typedef int(ausrc_alloc_h)(struct ausrc_st** stp, const struct ausrc* as, struct media_ctx** ctx,
                           struct ausrc_prm* prm, const char* device, ausrc_read_h* rh, ausrc_error_h* errh,
                           void* arg);
// The player pulls: it passes an empty buffer and the handler must fill in sampc samples, the
// reverse of ausrc_read_h.
typedef void(auplay_write_h)(void* sampv, size_t sampc, void* arg);
typedef int(auplay_alloc_h)(struct auplay_st** stp, const struct auplay* ap, struct auplay_prm* prm,
                            const char* device, auplay_write_h* wh, void* arg);

// The registration lasts as long as the object stored in *asp; releasing that with mem_deref
// withdraws the source.
int ausrc_register(struct ausrc** asp, struct list* ausrcl, const char* name, ausrc_alloc_h* alloch);
const struct ausrc* ausrc_find(const struct list* ausrcl, const char* name);
// Opens a source by its registered name. The state in *stp is released with mem_deref, which is
// also how lvaec stops the device it wraps.
int ausrc_alloc(struct ausrc_st** stp, struct list* ausrcl, struct media_ctx** ctx, const char* name,
                struct ausrc_prm* prm, const char* device, ausrc_read_h* rh, ausrc_error_h* errh, void* arg);
int auplay_register(struct auplay** pp, struct list* auplayl, const char* name, auplay_alloc_h* alloch);
const struct auplay* auplay_find(const struct list* auplayl, const char* name);
int auplay_alloc(struct auplay_st** stp, struct list* auplayl, const char* name, struct auplay_prm* prm,
                 const char* device, auplay_write_h* wh, void* arg);

// The list that ausrc_register adds to and ausrc_alloc searches; players have their own list
// below.
struct list* baresip_ausrcl(void);
struct list* baresip_auplayl(void);

// ---- Configuration -----------------------------------------------------------

// The leading members of 1.0.0's core configuration, up to the audio part;
// only ever reached through conf_config().
struct config_sip {
    char uuid[64];
    char local[64];
    char cert[256];
    char cafile[256];
};

struct config_call {
    uint32_t local_timeout;
    uint32_t max_calls;
};

// Module names hold at most 15 characters and device names 127, each with a terminating zero, so
// bound every copy into them.
struct config_audio {
    char audio_path[256];
    char src_mod[16];
    char src_dev[128];
    char play_mod[16];
    char play_dev[128];
    char alert_mod[16];
    char alert_dev[128];
};

// Member offsets follow from the array sizes: sip takes 640 bytes and call 8, so audio starts at
// 648 and its src_mod at 904. One wrong size above would shift everything after it.
struct config {
    struct config_sip sip;
    struct config_call call;
    struct config_audio audio;
};

struct conf* conf_cur(void);
// Points to baresip's own settings, not a copy, so writing through it changes what baresip uses.
struct config* conf_config(void);
int conf_path_get(char* path, size_t sz);

// ---- Accounts, user agents, calls --------------------------------------------

struct account;
struct ua;
struct call;
struct audio;
struct stream;
struct network;
struct sipevent_sock;

enum vidmode { VIDMODE_OFF = 0, VIDMODE_ON };

enum call_state {
    CALL_STATE_IDLE = 0,
    CALL_STATE_INCOMING,
    CALL_STATE_OUTGOING,
    CALL_STATE_RINGING,
    CALL_STATE_EARLY,
    CALL_STATE_ESTABLISHED,
    CALL_STATE_TERMINATED,
    CALL_STATE_UNKNOWN
};

// The values follow from position alone, from 0 up to UA_EVENT_MAX at 24. Adding or removing a
// line renumbers all that follow: UA_EVENT_CALL_INCOMING is 7 only because seven names precede it.
enum ua_event {
    UA_EVENT_REGISTERING = 0,
    UA_EVENT_REGISTER_OK,
    UA_EVENT_REGISTER_FAIL,
    UA_EVENT_UNREGISTERING,
    UA_EVENT_MWI_NOTIFY,
    UA_EVENT_SHUTDOWN,
    UA_EVENT_EXIT,
    UA_EVENT_CALL_INCOMING,
    UA_EVENT_CALL_RINGING,
    UA_EVENT_CALL_PROGRESS,
    UA_EVENT_CALL_ESTABLISHED,
    UA_EVENT_CALL_CLOSED,
    UA_EVENT_CALL_TRANSFER,
    UA_EVENT_CALL_TRANSFER_FAILED,
    UA_EVENT_CALL_DTMF_START,
    UA_EVENT_CALL_DTMF_END,
    UA_EVENT_CALL_RTPESTAB,
    UA_EVENT_CALL_RTCP,
    UA_EVENT_CALL_MENC,
    UA_EVENT_VU_TX,
    UA_EVENT_VU_RX,
    UA_EVENT_AUDIO_ERROR,
    UA_EVENT_CALL_LOCAL_SDP,
    UA_EVENT_CALL_REMOTE_SDP,
    UA_EVENT_MAX,
};

typedef void(ua_event_h)(struct ua* ua, enum ua_event ev, struct call* call, const char* prm, void* arg);

int account_set_auth_pass(struct account* acc, const char* pass);
int account_auth(const struct account* acc, char** username, char** password, const char* realm);
uint32_t account_regint(const struct account* acc);
const char* account_aor(const struct account* acc);
const char* account_outbound(const struct account* acc, unsigned ix);

int ua_alloc(struct ua** uap, const char* aor);
unsigned ua_destroy(struct ua* ua);
int ua_register(struct ua* ua);
void ua_unregister(struct ua* ua);
struct account* ua_account(const struct ua* ua);
const char* ua_cuser(const struct ua* ua);
struct list* ua_calls(const struct ua* ua);
int ua_connect(struct ua* ua, struct call** callp, const char* from_uri, const char* req_uri, enum vidmode vmode);
void ua_hangup(struct ua* ua, struct call* call, uint16_t scode, const char* reason);
int ua_answer(struct ua* ua, struct call* call, enum vidmode vmode);
void ua_stop_all(bool forced);

int uag_event_register(ua_event_h* eh, void* arg);
// Takes the handler without its argument, so registrations of one handler with different arguments
// cannot be told apart here.
void uag_event_unregister(ua_event_h* eh);
const char* uag_event_str(enum ua_event ev);
struct list* uag_list(void);
struct ua* uag_find_aor(const char* aor);
struct sip* uag_sip(void);
struct sipevent_sock* uag_sipevent_sock(void);
int uag_reset_transp(bool reg, bool reinvite);

const char* call_id(const struct call* call);
const char* call_peeruri(const struct call* call);
struct audio* call_audio(const struct call* call);
struct ua* call_get_ua(const struct call* call);
// The function shares its name with the enum and hides it, so the type must be written `enum
// call_state`. The same holds for ua_event.
enum call_state call_state(const struct call* call);
bool call_is_outgoing(const struct call* call);
int call_modify(struct call* call);
// A digit starts the tone and BARESIP_KEYCODE_REL ends it, so one key press takes two calls.
int call_send_digit(struct call* call, char key);
int call_transfer(struct call* call, const char* uri);
int call_af(const struct call* call);
int call_reset_transp(struct call* call, const struct sa* laddr);
struct call* call_find_id(const struct list* calls, const char* id);

// The key code that ends a DTMF tone.
enum { BARESIP_KEYCODE_REL = 0x04 };

void audio_mute(struct audio* a, bool muted);
// `mod` is a registered source name and `device` the string its alloc handler receives; for lvaec
// that is "<driver>/<device>".
int audio_set_source(struct audio* au, const char* mod, const char* device);
int audio_set_player(struct audio* au, const char* mod, const char* device);
struct stream* audio_strm(const struct audio* au);
struct sdp_media* stream_sdpmedia(const struct stream* s);

typedef void(net_change_h)(void* arg);

struct network* baresip_network(void);
int net_set_address(struct network* net, const struct sa* ip);
const struct sa* net_laddr_af(const struct network* net, int af);
// The periodic check of the host's address (1.0.0 starts one of 60 s whose
// handler resets the transports, TLS included); interval 0 stops it.
void net_change(struct network* net, uint32_t interval, net_change_h* ch, void* arg);

// A call's own events, before its user agent turns them into ua events.
enum call_event {
    // Numbered apart from ua_event: ringing is 1 here but 8 there, so translate by name and never
    // cast.
    CALL_EVENT_INCOMING = 0,
    CALL_EVENT_RINGING,
    CALL_EVENT_PROGRESS,
    CALL_EVENT_ESTABLISHED,
    CALL_EVENT_CLOSED,
    CALL_EVENT_TRANSFER,
    CALL_EVENT_TRANSFER_FAILED,
    CALL_EVENT_MENC,
};

typedef void(call_event_h)(struct call* call, enum call_event ev, const char* str, void* arg);
typedef void(call_dtmf_h)(struct call* call, char key, void* arg);

// A null handler or argument leaves that one as it is.
void call_set_handlers(struct call* call, call_event_h* eh, call_dtmf_h* dtmfh, void* arg);
int ua_call_alloc(struct call** callp, struct ua* ua, enum vidmode vidmode, const struct sip_msg* msg,
                  struct call* xcall, const char* local_uri, bool use_rtp);
int call_connect(struct call* call, const struct pl* paddr);
const char* call_localuri(const struct call* call);
int call_notify_sipfrag(struct call* call, uint16_t scode, const char* reason, ...);
int call_set_custom_hdrs(struct call* call, const struct list* hdrs);
// The value is built from a format, so pass outside text through "%s" rather than as the format
// itself.
int custom_hdrs_add(struct list* hdrs, const char* name, const char* fmt, ...);
void ua_event(struct ua* ua, enum ua_event ev, struct call* call, const char* fmt, ...);

int event_encode_dict(struct odict* od, struct ua* ua, enum ua_event ev, struct call* call, const char* prm);

// ---- Commands ----------------------------------------------------------------

enum { BARESIP_CMD_PRM = 1 << 0 };

struct cmd_arg {
    char key;
    // The text after the command's name. It may be null or empty when nothing was typed, and
    // volume_command checks for both.
    char* prm;
    void* data;
};

struct cmd {
    const char* name;
    char key;
    int flags;
    const char* desc;
    // Receives a struct cmd_arg as its argument and prints its answer to the re_printf it is
    // given.
    re_printf_h* h;
};

struct commands;
struct commands* baresip_commands(void);
int cmd_register(struct commands* commands, const struct cmd* cmdv, size_t cmdc);
// Takes no count: the table is known by its address, so pass the same pointer that was registered,
// as lvaec does with its static array.
void cmd_unregister(struct commands* commands, const struct cmd* cmdv);
// Runs a command by its long name, with any parameter after a space, as in "lvaec_volume 150". The
// handler's output goes to pf_resp.
int cmd_process_long(struct commands* commands, const char* str, size_t len, struct re_printf* pf_resp, void* data);

// ---- Log ----------------------------------------------------------------------

void info(const char* fmt, ...);
// Uses libre's formatter, which adds %r for a struct pl and %H for a print handler.
void warning(const char* fmt, ...);

}  // extern "C"
