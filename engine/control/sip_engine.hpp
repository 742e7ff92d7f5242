#pragma once

// The engine's commands over the user agents of 1.0.0, and the events it
// passes on. Every command goes through the public interface; nothing is
// relayed to another module's command line.

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/baresip_api.hpp"
#include "control/control_server.hpp"
#include "control/dialog_tags.hpp"
#include "control/dtmf_sender.hpp"
#include "control/ext_watches.hpp"
#include "control/hold_music.hpp"
#include "control/register_retries.hpp"

namespace solvani::sip_engine {

class SipNetwork;

class SipEngine final : public RequestHandler {
public:
    // `moh_file`: the hold music's name in the engine folder.
    explicit SipEngine(std::string moh_file);
    SipEngine(const SipEngine&) = delete;
    SipEngine& operator=(const SipEngine&) = delete;
    ~SipEngine() override;

    void attach(ControlServer* server) { server_ = server; }

    Reply handle(std::string_view command, std::string_view params) override;
    // The back end is gone: the engine ends as after "quit".
    void control_lost() override;
    // The host's address changed: registrations and calls move to the new one.
    void network_moved(SipNetwork& network);

private:
    static void on_event(struct ua* ua, enum ua_event ev, struct call* call, const char* prm, void* arg);
    static void on_call_event(struct call* call, enum call_event ev, const char* str, void* arg);
    void event(struct ua* ua, enum ua_event ev, struct call* call, const char* prm);
    void remote_offer(const std::string& id, bool holds);
    void transfer_requested(struct ua* ua, struct call* call, const char* refer_to);
    void replace_pending();
    void replace_dialog(struct call* call, const std::string& replaces);
    void send_event(const JsonValue& e);
    void stop();

    Reply account_add(std::string_view params);
    Reply account_delete(std::string_view params);
    Reply account_delete_all(std::string_view params);
    Reply dial_from(std::string_view params);
    Reply dial_first(std::string_view params);
    Reply accept(std::string_view params);
    Reply hangup(std::string_view params);
    Reply hold(std::string_view params);
    Reply mute(std::string_view params);
    Reply dtmf(std::string_view params);
    Reply blind_transfer(std::string_view params);
    Reply attended_transfer(std::string_view params);
    Reply deflect(std::string_view params);
    Reply watch(std::string_view params);
    Reply unwatch(std::string_view params);
    Reply source(std::string_view params);
    Reply player(std::string_view params);
    Reply hold_music_file(std::string_view params);
    Reply volume(std::string_view params);
    Reply devices(std::string_view params);
    Reply version(std::string_view params);
    Reply quit(std::string_view params);

    Reply place_call(struct ua* ua, std::string_view target);
    void remove_account(struct ua* ua);
    Reply audio_device(std::string_view params, bool source);
    [[nodiscard]] std::string engine_folder() const;

    ControlServer* server_ = nullptr;
    RegisterRetries retries_;  // before tags_: it reads the trace that tags_ hooks
    DialogTags tags_;
    DtmfSender dtmf_;
    HoldMusicSource moh_source_;
    ExtWatches watches_;
    std::set<std::string> held_;
    std::set<std::string> remote_held_;
    // Incoming calls that replace a dialog (id, Replaces), decided once the
    // event that announced them is over: answering or ending a call inside
    // 1.0.0's own event dispatch would free it under the other handlers.
    std::vector<std::pair<std::string, std::string>> replacing_;
    struct tmr replace_timer_ {};
    std::string moh_file_;
    bool stopping_ = false;
    struct tmr stop_timer_ {};
    struct tmr force_timer_ {};
};

}  // namespace solvani::sip_engine
