// solvani.so: the engine's control module. It takes the control key from
// SOLVANI_CTRL_KEY (and wipes it from the environment), listens on the
// loopback address of "solvani_listen" and serves the back end's commands.
// An engine that cannot listen ends at once: 1.0.0 would run on without
// the module and the back end would wait for a connection in vain.
//
// SOLVANI_ENGINE_SIP_LISTEN (tests): the SIP address and port to use, with
// its address for the media too, instead of the host's addresses.
// SOLVANI_ENGINE_NET_CHECK (tests): seconds between two checks of the
// host's address, instead of 60.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/baresip_api.hpp"
#include "control/call_session.hpp"
#include "control/console_filter.hpp"
#include "control/control_server.hpp"
#include "control/engine_texts.hpp"
#include "control/sip_engine.hpp"
#include "control/sip_network.hpp"

using namespace solvani::sip_engine;

namespace {

constexpr std::uint32_t default_auth_timeout_ms = 15000;
constexpr std::uint32_t default_net_check_s = 60;

struct Module {
    ConsoleFilter console;
    std::unique_ptr<SipEngine> engine;
    std::unique_ptr<SipNetwork> network;
    std::unique_ptr<ControlServer> server;
};

Module* module = nullptr;

[[noreturn]] void end_engine(const char* why) {
    warning("solvani: %s: il motore termina\n", why);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(2);
}

// The key, taken out of the environment (its bytes included, so that it is
// not left in the process's environment block either).
std::string take_key() {
    char* value = std::getenv("SOLVANI_CTRL_KEY");
    if (value == nullptr) return {};
    std::string key(value);
    std::memset(value, 0, std::strlen(value));
    ::unsetenv("SOLVANI_CTRL_KEY");
    return key;
}

std::optional<struct sa> forced_sip_address() {
    const char* text = std::getenv("SOLVANI_ENGINE_SIP_LISTEN");
    if (text == nullptr || text[0] == '\0') return std::nullopt;
    struct sa address;
    if (sa_decode(&address, text, std::strlen(text)) != 0 || !sa_is_loopback(&address)) {
        end_engine("SOLVANI_ENGINE_SIP_LISTEN non è un indirizzo di loopback");
    }
    return address;
}

std::uint32_t net_check_seconds() {
    const char* text = std::getenv("SOLVANI_ENGINE_NET_CHECK");
    if (text == nullptr) return default_net_check_s;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && v > 0 && v <= 3600 ? static_cast<std::uint32_t>(v) : default_net_check_s;
}

int module_init() {
    check_engine_build();
    std::string key = take_key();
    if (key.empty()) end_engine("SOLVANI_CTRL_KEY mancante");

    struct conf* conf = conf_cur();
    char listen_text[64] = "";
    struct sa listen_address;
    if (conf_get_str(conf, "solvani_listen", listen_text, sizeof(listen_text)) != 0 ||
        sa_decode(&listen_address, listen_text, std::strlen(listen_text)) != 0) {
        end_engine("solvani_listen mancante o non valido");
    }
    std::uint32_t auth_timeout = default_auth_timeout_ms;
    (void)conf_get_u32(conf, "solvani_auth_timeout", &auth_timeout);
    char moh[256] = "moh.wav";
    (void)conf_get_str(conf, "solvani_moh", moh, sizeof(moh));

    const std::optional<struct sa> forced = forced_sip_address();

    module = new Module;
    module->engine = std::make_unique<SipEngine>(moh);
    module->network = std::make_unique<SipNetwork>(forced, net_check_seconds(),
                                                   [] { module->engine->network_moved(*module->network); });
    if (const int err = module->network->open(); err != 0) {
        warning("solvani: trasporti SIP non disponibili: %m\n", err);
        // The forced address is the only one: without it the engine is of no use.
        if (forced) end_engine(text_sip_address_unavailable.data());
    }
    int err = 0;
    module->server = ControlServer::listen(listen_address, std::move(key), auth_timeout, *module->engine, err);
    if (!module->server) end_engine("impossibile ascoltare su solvani_listen");
    module->engine->attach(module->server.get());
    info("solvani: in ascolto su %J\n", &listen_address);
    return 0;
}

int module_close() {
    if (module == nullptr) return 0;
    module->engine->attach(nullptr);
    module->server.reset();
    module->network.reset();
    module->engine.reset();
    delete module;
    module = nullptr;
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const struct mod_export exports = {
    "solvani", "application", module_init, module_close};
