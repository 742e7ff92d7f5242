#include "control/call_session.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace solvani::sip_engine {

namespace {

bool build_is_1_0_0 = false;

// 1.0.0's call, in pointer-sized words (a release build, without the magic
// number): the list element (0-3), ua (4), acc (5), sess (6), sdp, sub, not,
// the stream list (10-11), audio (12), ..., peer_uri (18), peer_name, id (20).
constexpr std::size_t word_ua = 4;
constexpr std::size_t word_acc = 5;
constexpr std::size_t word_sess = 6;
constexpr std::size_t word_audio = 12;
constexpr std::size_t word_peer_uri = 18;
constexpr std::size_t word_id = 20;

}  // namespace

void check_engine_build() {
    // The user agent text that 1.0.0 compiles in, with its version.
    std::ifstream exe("/proc/self/exe", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(exe)), std::istreambuf_iterator<char>());
    build_is_1_0_0 = bytes.find("baresip v1.0.0 (") != std::string::npos;
}

struct sipsess* call_session(struct call* call) {
    if (!build_is_1_0_0 || call == nullptr) return nullptr;
    void* words[word_id + 1];
    std::memcpy(words, call, sizeof(words));
    struct ua* ua = call_get_ua(call);
    if (ua == nullptr || words[word_ua] != ua || words[word_acc] != ua_account(ua)) return nullptr;
    if (words[word_audio] != call_audio(call)) return nullptr;
    if (words[word_peer_uri] != call_peeruri(call) || words[word_id] != call_id(call)) return nullptr;
    auto* sess = static_cast<struct sipsess*>(words[word_sess]);
    if (sess == nullptr) return nullptr;
    // The session's own dialog must be the call's.
    const char* callid = sip_dialog_callid(sipsess_dialog(sess));
    if (callid == nullptr || call_id(call) == nullptr || std::strcmp(callid, call_id(call)) != 0) return nullptr;
    return sess;
}

}  // namespace solvani::sip_engine
