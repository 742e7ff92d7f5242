#include "control/sip_engine.hpp"

#include <filesystem>
#include <map>

#include "control/account_line.hpp"
#include "control/alsa_devices.hpp"
#include "control/call_lookup.hpp"
#include "control/call_params.hpp"
#include "control/call_session.hpp"
#include "control/engine_events.hpp"
#include "control/engine_texts.hpp"
#include "control/sip_message.hpp"
#include "control/sip_network.hpp"
#include "json/json_text_reader.hpp"
#include "text/ascii_case.hpp"
#include "text/text_decoding.hpp"

namespace solvani::sip_engine {

namespace {

// The version of the command set that the back end checks.
constexpr std::string_view engine_version = "2";
// "quit" unregisters; a registrar that does not answer is not waited for.
constexpr uint64_t quit_grace_ms = 800;

using Command = Reply (SipEngine::*)(std::string_view);

Reply ok(std::string data = {}) { return Reply{true, std::move(data), {}}; }
Reply refused(std::string text) { return Reply{false, std::move(text), {}}; }

// The named call, or the refusal to send back.
std::expected<struct call*, std::string> named_call(std::string_view id) {
    struct call* c = find_call(id);
    if (c == nullptr) return std::unexpected(text_call_not_found(id));
    return c;
}

// The call that the parameters name first, and what follows its id.
struct CallCommand {
    struct call* call = nullptr;
    std::string id;
    std::string rest;
};

std::expected<CallCommand, std::string> call_command(std::string_view params) {
    auto args = split_call_args(params);
    if (!args) return std::unexpected(args.error());
    auto c = named_call(args->id);
    if (!c) return std::unexpected(c.error());
    return CallCommand{*c, std::move(args->id), std::move(args->rest)};
}

bool copy_into(char* dst, std::size_t size, const std::string& value) {
    if (value.size() >= size) return false;
    str_ncpy(dst, value.c_str(), size);
    return true;
}

// A print handler that keeps what is printed.
int collect(const char* p, size_t size, void* arg) {
    static_cast<std::string*>(arg)->append(p, size);
    return 0;
}

// The engine whose calls carry our call handler; the handler's own argument
// stays the user agent, which 1.0.0's DTMF handler shares.
SipEngine* call_handler_owner = nullptr;

}  // namespace

SipEngine::SipEngine(std::string moh_file)
    : retries_([this](const JsonValue& e) { send_event(e); }),
      tags_([this](const std::string& id, bool holds) { remote_offer(id, holds); }),
      watches_([this](const JsonValue& e) { send_event(e); }),
      moh_file_(std::move(moh_file)) {
    tags_.also_show([this](bool tx, std::string_view message) { retries_.seen(tx, message); });
    tmr_init(&stop_timer_);
    tmr_init(&force_timer_);
    tmr_init(&replace_timer_);
    (void)uag_event_register(on_event, this);
    call_handler_owner = this;
}

SipEngine::~SipEngine() {
    call_handler_owner = nullptr;
    uag_event_unregister(on_event);
    tmr_cancel(&stop_timer_);
    tmr_cancel(&force_timer_);
    tmr_cancel(&replace_timer_);
}

Reply SipEngine::handle(std::string_view command, std::string_view params) {
    static const std::map<std::string_view, Command> table = {
        {"lvua", &SipEngine::account_add},
        {"uadel", &SipEngine::account_delete},
        {"uadelall", &SipEngine::account_delete_all},
        {"lvdial", &SipEngine::dial_from},
        {"dial", &SipEngine::dial_first},
        {"accept", &SipEngine::accept},
        {"hangup", &SipEngine::hangup},
        {"lvhold", &SipEngine::hold},
        {"lvmute", &SipEngine::mute},
        {"lvdtmf", &SipEngine::dtmf},
        {"lvblind", &SipEngine::blind_transfer},
        {"lvxfer", &SipEngine::attended_transfer},
        {"lvdeflect", &SipEngine::deflect},
        {"lvwatch", &SipEngine::watch},
        {"lvunwatch", &SipEngine::unwatch},
        {"ausrc", &SipEngine::source},
        {"auplay", &SipEngine::player},
        {"lvmohfile", &SipEngine::hold_music_file},
        {"lvvolume", &SipEngine::volume},
        {"lvdevices", &SipEngine::devices},
        {"lvversion", &SipEngine::version},
        {"quit", &SipEngine::quit},
    };
    const auto it = table.find(command);
    if (it == table.end()) return refused(text_unknown_command(decode_utf8_lossy(command)));
    Reply r = (this->*(it->second))(params);
    r.data = decode_utf8_lossy(r.data);
    return r;
}

void SipEngine::on_event(struct ua* ua, enum ua_event ev, struct call* call, const char* prm, void* arg) {
    static_cast<SipEngine*>(arg)->event(ua, ev, call, prm);
}

void SipEngine::event(struct ua* ua, enum ua_event ev, struct call* call, const char* prm) {
    if (retries_.event(ua, ev)) return;
    if (ev == UA_EVENT_CALL_TRANSFER_FAILED && call != nullptr) {
        // 1.0.0 lets a call go when its transfer is refused (BYE, and no
        // CALL_CLOSED). This reference keeps it: the user gets the call back,
        // and 1.0.0's own close later releases it.
        mem_ref(call);
    }
    if (ev == UA_EVENT_CALL_CLOSED && call != nullptr && call_id(call) != nullptr) {
        const std::string id = call_id(call);
        dtmf_.forget(id);
        tags_.forget(id);
        held_.erase(id);
        remote_held_.erase(id);
    }
    if (ev == UA_EVENT_CALL_ESTABLISHED && call != nullptr) {
        // On a REFER, 1.0.0's menu dials the Refer-To as written, headers
        // and all: from now on this call's events pass through us.
        call_set_handlers(call, on_call_event, nullptr, nullptr);
    }
    if (ev == UA_EVENT_CALL_INCOMING && call != nullptr && call_id(call) != nullptr) {
        if (auto replaces = tags_.take_replaces(call_id(call))) {
            replacing_.emplace_back(call_id(call), std::move(*replaces));
            tmr_start(&replace_timer_, 0, [](void* arg) { static_cast<SipEngine*>(arg)->replace_pending(); }, this);
            return;
        }
    }
    if (auto e = engine_event(ua, ev, call, prm)) send_event(*e);
}

// What 1.0.0's user agent does with an established call's events, but for
// a transfer, which is ours.
void SipEngine::on_call_event(struct call* call, enum call_event ev, const char* str, void* arg) {
    auto* ua = static_cast<struct ua*>(arg);
    switch (ev) {
        case CALL_EVENT_TRANSFER:
            if (call_handler_owner != nullptr) call_handler_owner->transfer_requested(ua, call, str);
            break;
        case CALL_EVENT_CLOSED:
            ua_event(ua, UA_EVENT_CALL_CLOSED, call, "%s", str ? str : "");
            mem_deref(call);
            break;
        case CALL_EVENT_TRANSFER_FAILED:
            ua_event(ua, UA_EVENT_CALL_TRANSFER_FAILED, call, "%s", str ? str : "");
            break;
        case CALL_EVENT_MENC:
            ua_event(ua, UA_EVENT_CALL_MENC, call, "%s", str ? str : "");
            break;
        case CALL_EVENT_INCOMING:
            ua_event(ua, UA_EVENT_CALL_INCOMING, call, "%s", call_peeruri(call));
            break;
        case CALL_EVENT_RINGING:
            ua_event(ua, UA_EVENT_CALL_RINGING, call, "%s", call_peeruri(call));
            break;
        case CALL_EVENT_PROGRESS:
            ua_event(ua, UA_EVENT_CALL_PROGRESS, call, "%s", call_peeruri(call));
            break;
        case CALL_EVENT_ESTABLISHED:
            ua_event(ua, UA_EVENT_CALL_ESTABLISHED, call, "%s", call_peeruri(call));
            break;
    }
}

// The other party holds the call when its offer stops its audio coming our
// way, and resumes it with an offer that sends again.
void SipEngine::remote_offer(const std::string& id, bool holds) {
    struct call* call = find_call(id);
    if (call == nullptr || holds == remote_held_.contains(id)) return;
    if (holds) {
        remote_held_.insert(id);
    } else {
        remote_held_.erase(id);
    }
    send_event(call_event(call, holds ? "CALL_HOLD" : "CALL_RESUME"));
}

// A REFER on an established call: the target is called with the headers the
// Refer-To carries (a Replaces, for an attended transfer), and the referrer
// hears how it goes through the call that 1.0.0 links to its own.
void SipEngine::transfer_requested(struct ua* ua, struct call* call, const char* refer_to) {
    auto target = parse_refer_to(refer_to ? refer_to : "");
    if (!target) {
        (void)call_notify_sipfrag(call, 400, "Bad Refer-To");
        return;
    }
    // Announced to the back end only: as a ua event, 1.0.0's menu would dial
    // the target a second time, without the headers.
    if (auto e = engine_event(ua, UA_EVENT_CALL_TRANSFER, call, target->uri.c_str())) send_event(*e);
    struct call* next = nullptr;
    int err = ua_call_alloc(&next, ua, VIDMODE_OFF, nullptr, call, call_localuri(call), true);
    if (err == 0) {
        struct list headers;
        list_init(&headers);
        for (const auto& [name, value] : target->headers) {
            // The stack writes the dialog's own headers; only these are taken.
            if (equal_ignoring_ascii_case(name, "Replaces")) {
                err |= custom_hdrs_add(&headers, "Replaces", "%s", value.c_str());
            }
        }
        if (err == 0 && !list_isempty(&headers)) err = call_set_custom_hdrs(next, &headers);
        list_flush(&headers);
    }
    if (err == 0) {
        struct pl uri;
        pl_set_str(&uri, target->uri.c_str());
        err = call_connect(next, &uri);
    }
    if (err != 0) {
        warning("solvani: trasferimento verso %s non riuscito: %m\n", target->uri.c_str(), err);
        (void)call_notify_sipfrag(call, 500, "Call Error");
        mem_deref(next);
        return;
    }
    send_event(call_event(next, "CALL_OUTGOING"));
}

// An INVITE with Replaces takes the place of a dialog we hold: a confirmed
// one, or an early one that we began. It is answered at once and the
// replaced call ends; the page sees the new call where the old one was.
void SipEngine::replace_pending() {
    auto pending = std::move(replacing_);
    replacing_.clear();
    for (const auto& [id, replaces] : pending) {
        // A caller that gave up in the meantime took its call along.
        if (struct call* call = find_call(id)) replace_dialog(call, replaces);
    }
}

void SipEngine::replace_dialog(struct call* call, const std::string& replaces) {
    struct ua* ua = call_get_ua(call);
    auto ids = parse_replaces(replaces);
    struct call* old = ids ? find_call(ids->call_id) : nullptr;
    auto tags = old != nullptr && old != call ? tags_.tags(ids->call_id) : std::nullopt;
    bool usable = false;
    if (tags && tags->local == ids->to_tag && tags->remote == ids->from_tag) {
        switch (call_state(old)) {
            case CALL_STATE_ESTABLISHED:
                usable = !ids->early_only;
                break;
            case CALL_STATE_OUTGOING:
            case CALL_STATE_RINGING:
            case CALL_STATE_EARLY:
                usable = call_is_outgoing(old);
                break;
            default:
                break;
        }
    }
    if (!usable) {
        ua_hangup(ua, call, 481, "Call/Transaction Does Not Exist");
        return;
    }
    if (auto e = engine_event(ua, UA_EVENT_CALL_INCOMING, call, call_peeruri(call))) send_event(*e);
    if (const int err = ua_answer(ua, call, VIDMODE_OFF); err != 0) {
        ua_hangup(ua, call, 500, "Server Internal Error");
        return;
    }
    ua_hangup(call_get_ua(old), old, 0, nullptr);
}

void SipEngine::send_event(const JsonValue& e) {
    if (server_ != nullptr) server_->send_event(e);
}

std::string SipEngine::engine_folder() const {
    char path[512] = "";
    if (conf_path_get(path, sizeof(path)) != 0) return ".";
    return path;
}

// ---- accounts -------------------------------------------------------------

Reply SipEngine::account_add(std::string_view params) {
    auto value = parse_json_value(params);
    if (!value || !value->is_object() || !value->contains("line") || !(*value)["line"].is_string()) {
        return refused(std::string(text_bad_params));
    }
    const std::string line = (*value)["line"].get<std::string>();
    std::string password;
    if (value->contains("password")) {
        if (!(*value)["password"].is_string()) return refused(std::string(text_bad_params));
        password = (*value)["password"].get<std::string>();
    }
    auto facts = inspect_account_line(line);
    if (!facts) return refused(facts.error());
    // 1.0.0 neither verifies a TLS server's certificate nor honours
    // sip_verify_server: such an account is not connected at all.
    if (facts->uses_tls) return refused(std::string(text_tls_refused));
    struct ua* ua = nullptr;
    if (ua_alloc(&ua, line.c_str()) != 0 || ua == nullptr) return refused(std::string(text_bad_account_address));
    struct account* acc = ua_account(ua);
    if (!password.empty() && account_set_auth_pass(acc, password.c_str()) != 0) {
        (void)ua_destroy(ua);
        return refused(std::string(text_bad_params));
    }
    if (account_regint(acc) > 0) {
        if (const int err = ua_register(ua); err != 0) {
            (void)ua_destroy(ua);
            return refused(text_engine_failed("registrazione", err));
        }
    }
    return ok();
}

// 1.0.0 drops an account's calls with it, without a word: each is
// announced closed, so that the back end does not keep it in progress.
void SipEngine::remove_account(struct ua* ua) {
    for (struct le* le = list_head(ua_calls(ua)); le; le = le->next) {
        event(ua, UA_EVENT_CALL_CLOSED, static_cast<struct call*>(le->data), "Account rimosso");
    }
    retries_.forget(ua);
    (void)ua_destroy(ua);
}

Reply SipEngine::account_delete(std::string_view params) {
    const std::string aor(params);
    struct ua* ua = aor.empty() ? nullptr : uag_find_aor(aor.c_str());
    if (ua == nullptr) return refused(text_account_not_found(aor));
    remove_account(ua);
    return ok();
}

Reply SipEngine::account_delete_all(std::string_view /*params*/) {
    while (struct le* le = list_head(uag_list())) remove_account(static_cast<struct ua*>(le->data));
    return ok();
}

// ---- calls ------------------------------------------------------------------

Reply SipEngine::place_call(struct ua* ua, std::string_view target_text) {
    auto target = parse_target(target_text);
    if (!target) return refused(target.error());
    struct call* call = nullptr;
    if (const int err = ua_connect(ua, &call, nullptr, target->c_str(), VIDMODE_OFF); err != 0 || call == nullptr) {
        return refused(text_engine_failed("chiamata", err));
    }
    // 1.0.0 announces no outgoing call: the engine does, right after the
    // reply that carries its id.
    Reply r = ok(call_id(call) ? call_id(call) : "");
    r.events_after.push_back(call_event(call, "CALL_OUTGOING"));
    return r;
}

Reply SipEngine::dial_from(std::string_view params) {
    const auto blank = params.find(' ');
    const std::string aor(params.substr(0, blank));
    if (aor.empty()) return refused(std::string(text_bad_params));
    struct ua* ua = uag_find_aor(aor.c_str());
    if (ua == nullptr) return refused(text_account_not_found(aor));
    return place_call(ua, blank == std::string_view::npos ? std::string_view{} : params.substr(blank + 1));
}

Reply SipEngine::dial_first(std::string_view params) {
    struct le* le = list_head(uag_list());
    if (le == nullptr) return refused(std::string(text_no_account));
    return place_call(static_cast<struct ua*>(le->data), params);
}

Reply SipEngine::accept(std::string_view params) {
    if (params.empty()) return refused(std::string(text_bad_params));
    auto call = named_call(params);
    if (!call) return refused(call.error());
    if (call_is_outgoing(*call) || call_state(*call) != CALL_STATE_INCOMING) {
        return refused(std::string(text_already_answered));
    }
    if (const int err = ua_answer(call_get_ua(*call), *call, VIDMODE_OFF); err != 0) {
        return refused(text_engine_failed("risposta", err));
    }
    return ok();
}

Reply SipEngine::hangup(std::string_view params) {
    auto args = call_command(params);
    if (!args) return refused(args.error());
    auto how = parse_hangup_rest(args->rest);
    if (!how) return refused(how.error());
    ua_hangup(call_get_ua(args->call), args->call, how->scode, how->reason.empty() ? nullptr : how->reason.c_str());
    return ok();
}

Reply SipEngine::mute(std::string_view params) {
    auto args = call_command(params);
    if (!args) return refused(args.error());
    auto on = parse_on_off(args->rest);
    if (!on) return refused(on.error());
    audio_mute(call_audio(args->call), *on);
    return ok();
}

Reply SipEngine::dtmf(std::string_view params) {
    auto args = call_command(params);
    if (!args) return refused(args.error());
    auto digits = parse_dtmf(args->rest);
    if (!digits) return refused(digits.error());
    dtmf_.send(args->id, *digits);
    return ok();
}

// Hold sends the hold music, not silence: the audio stream becomes sendonly
// (re-INVITE) and its source the paced loop of the music file. 1.0.0's own
// hold would stop sending altogether.
Reply SipEngine::hold(std::string_view params) {
    auto args = call_command(params);
    if (!args) return refused(args.error());
    auto on = parse_on_off(args->rest);
    if (!on) return refused(on.error());
    if (*on == held_.contains(args->id)) return ok();
    if (call_state(args->call) != CALL_STATE_ESTABLISHED) return refused(std::string(text_not_established));
    struct audio* au = call_audio(args->call);
    struct sdp_media* media = stream_sdpmedia(audio_strm(au));
    if (au == nullptr || media == nullptr) return refused(std::string(text_not_established));
    sdp_media_set_ldir(media, *on ? SDP_SENDONLY : SDP_SENDRECV);
    if (const int err = call_modify(args->call); err != 0) {
        sdp_media_set_ldir(media, *on ? SDP_SENDRECV : SDP_SENDONLY);
        return refused(text_engine_failed(*on ? "messa in attesa" : "ripresa", err));
    }
    const struct config_audio& cfg = conf_config()->audio;
    if (*on) {
        const std::string music = (std::filesystem::path(engine_folder()) / moh_file_).string();
        (void)audio_set_source(au, hold_music_source, music.c_str());
        held_.insert(args->id);
    } else {
        (void)audio_set_source(au, cfg.src_mod, cfg.src_dev);
        held_.erase(args->id);
    }
    return ok();
}

Reply SipEngine::blind_transfer(std::string_view params) {
    auto args = call_command(params);
    if (!args) return refused(args.error());
    auto target = parse_target(args->rest);
    if (!target) return refused(target.error());
    if (const int err = call_transfer(args->call, target->c_str()); err != 0) {
        return refused(text_engine_failed("richiesta di trasferimento", err));
    }
    return ok();
}

// REFER on the held call to the consultation's peer, replacing the
// consultation's dialog there (Call-ID and both tags, learnt from the trace).
Reply SipEngine::attended_transfer(std::string_view params) {
    auto args = call_command(params);
    if (!args) return refused(args.error());
    if (args->rest.empty() || args->rest.find(' ') != std::string::npos) return refused(std::string(text_bad_params));
    auto consult = named_call(args->rest);
    if (!consult) return refused(consult.error());
    auto tags = tags_.tags(args->rest);
    if (!tags || call_peeruri(*consult) == nullptr) return refused(std::string(text_attended_unavailable));
    const std::string target = replaces_target(call_peeruri(*consult), args->rest, tags->remote, tags->local);
    if (const int err = call_transfer(args->call, target.c_str()); err != 0) {
        return refused(text_engine_failed("richiesta di trasferimento", err));
    }
    return ok();
}

// 302 with the target as Contact, on a call still ringing in.
Reply SipEngine::deflect(std::string_view params) {
    auto args = call_command(params);
    if (!args) return refused(args.error());
    auto target = parse_target(args->rest);
    if (!target) return refused(target.error());
    if (call_is_outgoing(args->call) || call_state(args->call) != CALL_STATE_INCOMING) {
        return refused(std::string(text_not_deflectable));
    }
    struct sipsess* sess = call_session(args->call);
    if (sess == nullptr) return refused(std::string(text_deflect_unavailable));
    const std::string headers = bodiless_headers({"Contact: <" + *target + ">"});
    if (const int err = sipsess_reject(sess, 302, "Moved Temporarily", "%s", headers.c_str()); err != 0) {
        return refused(text_engine_failed("deviazione", err));
    }
    // The final answer is out: 1.0.0 only closes its call now.
    ua_hangup(call_get_ua(args->call), args->call, 302, "Moved Temporarily");
    return ok();
}

// ---- watches --------------------------------------------------------------

Reply SipEngine::watch(std::string_view params) {
    auto uris = parse_addresses(params);
    if (!uris) return refused(uris.error());
    if (auto err = watches_.watch(*uris); !err.empty()) return refused(err);
    return ok();
}

Reply SipEngine::unwatch(std::string_view params) {
    if (params == "*") {
        watches_.unwatch_all();
        return ok();
    }
    auto uris = parse_addresses(params);
    if (!uris) return refused(uris.error());
    watches_.unwatch(*uris);
    return ok();
}

// ---- audio ------------------------------------------------------------------

// "ausrc" and "auplay": the device for the calls to come (the engine's
// configuration) and for the calls in progress.
Reply SipEngine::audio_device(std::string_view params, bool source) {
    auto choice = parse_device_choice(params);
    if (!choice) return refused(choice.error());
    const bool known = source ? ausrc_find(baresip_ausrcl(), choice->module.c_str()) != nullptr
                              : auplay_find(baresip_auplayl(), choice->module.c_str()) != nullptr;
    if (!known) return refused(text_device_unknown(choice->module));
    struct config_audio& cfg = conf_config()->audio;
    char* mod = source ? cfg.src_mod : cfg.play_mod;
    char* dev = source ? cfg.src_dev : cfg.play_dev;
    if (!copy_into(mod, sizeof(cfg.src_mod), choice->module) || !copy_into(dev, sizeof(cfg.src_dev), choice->device)) {
        return refused(std::string(text_no_device));
    }
    for_each_call([&](struct call* c) {
        if (call_state(c) != CALL_STATE_ESTABLISHED) return;
        if (!source) {
            (void)audio_set_player(call_audio(c), mod, dev);
        } else if (!held_.contains(call_id(c) ? call_id(c) : "")) {
            // Held calls keep the music; they take the new device when resumed.
            (void)audio_set_source(call_audio(c), mod, dev);
        }
    });
    return ok();
}

Reply SipEngine::source(std::string_view params) { return audio_device(params, true); }

Reply SipEngine::player(std::string_view params) { return audio_device(params, false); }

Reply SipEngine::hold_music_file(std::string_view params) {
    const std::string name(params);
    std::error_code ec;
    if (!is_plain_file_name(name) ||
        !std::filesystem::is_regular_file(std::filesystem::path(engine_folder()) / name, ec)) {
        return refused(text_moh_not_found(name));
    }
    moh_file_ = name;
    return ok();
}

Reply SipEngine::volume(std::string_view params) {
    const auto v = parse_volume(params);
    if (!v) return refused(std::string(text_bad_volume));
    // The volume lives in the echo canceller's player, behind its command.
    const std::string command = "lvaec_volume " + std::to_string(*v);
    std::string answer;
    struct re_printf pf = {collect, &answer};
    if (cmd_process_long(baresip_commands(), command.c_str(), command.size(), &pf, nullptr) != 0 || answer.empty()) {
        return refused(std::string(text_volume_unavailable));
    }
    return ok(answer);
}

Reply SipEngine::devices(std::string_view /*params*/) { return ok(alsa_device_listing()); }

Reply SipEngine::version(std::string_view /*params*/) { return ok(std::string(engine_version)); }

// ---- stop ---------------------------------------------------------------------

Reply SipEngine::quit(std::string_view /*params*/) {
    // After the reply is out: unregister, then end.
    tmr_start(&stop_timer_, 0, [](void* arg) { static_cast<SipEngine*>(arg)->stop(); }, this);
    return ok();
}

void SipEngine::control_lost() { stop(); }

// A registration on the old address is gone with it. Each one is dropped
// while there is no transport (so that no unregistration goes out from the
// new address, in a dialog of its own, to race the new registration), then
// each account registers anew, or fails with the reason when the new address
// has no transport.
void SipEngine::network_moved(SipNetwork& network) {
    SipNetwork::close();
    retries_.leave();
    if (const int err = network.open(); err != 0) {
        warning("solvani: trasporti SIP non disponibili sul nuovo indirizzo: %m\n", err);
        for (struct le* le = list_head(uag_list()); le; le = le->next) {
            auto* ua = static_cast<struct ua*>(le->data);
            if (account_regint(ua_account(ua)) == 0) continue;
            if (auto e = engine_event(ua, UA_EVENT_REGISTER_FAIL, nullptr, text_sip_address_unavailable.data())) {
                send_event(*e);
            }
        }
        return;
    }
    retries_.register_again();
    for_each_call([](struct call* c) { (void)call_reset_transp(c, SipNetwork::media_address(call_af(c))); });
}

void SipEngine::stop() {
    if (stopping_) return;
    stopping_ = true;
    info("solvani: arresto del motore\n");
    retries_.close();
    ua_stop_all(false);
    tmr_start(&force_timer_, quit_grace_ms, [](void*) { re_cancel(); }, nullptr);
}

}  // namespace solvani::sip_engine
