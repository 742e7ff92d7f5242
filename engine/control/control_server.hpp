#pragma once

// The control channel of the engine: a loopback TCP listener speaking
// netstring-framed JSON. The first request of a connection must be "auth"
// with the key; until then the connection gets no event. The first
// connection to authenticate becomes the control connection and keeps it:
// the others are closed, later ones are closed at once. A wrong key, any
// other first request, a framing error or the authentication time-out
// closes the connection.
//
// Runs on the engine's main loop, like everything the engine does.

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/baresip_api.hpp"
#include "json/json_value.hpp"

namespace solvani::sip_engine {

struct Reply {
    bool ok = true;
    std::string data;
    // Sent right after the reply, before any event the request caused.
    std::vector<JsonValue> events_after;
};

class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    virtual Reply handle(std::string_view command, std::string_view params) = 0;
    // The control connection ended after it had authenticated.
    virtual void control_lost() = 0;
};

class ControlServer {
public:
    // Listens on a loopback address only; the error is an errno value
    // (EADDRNOTAVAIL for an address that is not loopback).
    static std::unique_ptr<ControlServer> listen(const struct sa& address, std::string key,
                                                 std::uint32_t auth_timeout_ms, RequestHandler& handler, int& err);
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;
    ~ControlServer();

    // Sends an event on the control connection; dropped before "auth".
    // While a request is being handled, events wait until its reply is out.
    void send_event(const JsonValue& event);

    struct Connection;

private:
    ControlServer(std::string key, std::uint32_t auth_timeout_ms, RequestHandler& handler);
    static void on_connect(const struct sa* peer, void* arg);
    static void on_receive(struct mbuf* mb, void* arg);
    static void on_close(int err, void* arg);
    static void on_auth_timeout(void* arg);
    static void on_reap(void* arg);

    void receive(Connection& c, std::string_view bytes);
    void request(Connection& c, std::string_view payload);
    void write(Connection& c, const JsonValue& message);
    void write_reply(Connection& c, const std::string& token, bool ok, std::string_view data);
    // Closes the connection once the current callback has returned.
    void drop(Connection& c);
    void authenticated(Connection& c);

    std::string key_;
    std::uint32_t auth_timeout_ms_;
    RequestHandler& handler_;
    struct tcp_sock* sock_ = nullptr;
    std::list<std::unique_ptr<Connection>> connections_;
    Connection* control_ = nullptr;
    bool handling_ = false;
    std::vector<JsonValue> deferred_;
    struct tmr reap_timer_{};
};

// Compares in time that depends on the lengths only.
[[nodiscard]] bool keys_equal(std::string_view a, std::string_view b);

}  // namespace solvani::sip_engine
