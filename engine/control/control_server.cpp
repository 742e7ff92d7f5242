/*
 * Accepts connections, cuts their bytes into payloads and takes each one through request, which
 * answers with the same token. An unauthenticated connection can only present the key; success
 * makes it control_, the one target of send_event. Connections are owned by connections_, while
 * the callbacks carry raw pointers to them. For that reason drop only marks a connection, and a
 * zero-delay timer frees it in on_reap, outside the callback that was using it.
 */
#include "control/control_server.hpp"

#include <algorithm>

#include "control/engine_texts.hpp"
#include "json/json_text_reader.hpp"
#include "json/json_writer.hpp"
#include "netstring/netstring.hpp"

namespace solvani::sip_engine {

namespace {

// Connections that may wait for "auth" at the same time.
constexpr std::size_t max_waiting = 8;

}  // namespace

struct ControlServer::Connection {
    ControlServer* server = nullptr;
    struct tcp_conn* tc = nullptr;
    std::string carry;
    struct tmr auth_timer {};
    bool authenticated = false;
    bool closing = false;

    ~Connection() {
        // The timer holds a raw pointer to this object, so it must not outlive it.
        tmr_cancel(&auth_timer);
        mem_deref(tc);
    }
};

bool keys_equal(std::string_view a, std::string_view b) {
    // A length difference sets a bit that the loop can only add to, so "ab" and "abc" stay unequal
    // whatever the bytes. The loop covers the longer text and does not stop at the first
    // difference.
    unsigned diff = a.size() == b.size() ? 0U : 1U;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0U;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
        diff |= x ^ y;
    }
    return diff == 0;
}

ControlServer::ControlServer(std::string key, std::uint32_t auth_timeout_ms, RequestHandler& handler)
    : key_(std::move(key)), auth_timeout_ms_(auth_timeout_ms), handler_(handler) {
    tmr_init(&reap_timer_);
}

std::unique_ptr<ControlServer> ControlServer::listen(const struct sa& address, std::string key,
                                                     std::uint32_t auth_timeout_ms, RequestHandler& handler,
                                                     int& err) {
    // Checked before a socket exists, so a refused address leaves nothing to undo.
    if (!sa_is_loopback(&address)) {
        err = EADDRNOTAVAIL;
        return nullptr;
    }
    std::unique_ptr<ControlServer> server(new ControlServer(std::move(key), auth_timeout_ms, handler));
    err = tcp_listen(&server->sock_, &address, on_connect, server.get());
    if (err) return nullptr;
    return server;
}

ControlServer::~ControlServer() {
    tmr_cancel(&reap_timer_);
    // Connections go before the listening socket, and the reap timer before both, since its
    // callback works on this object.
    connections_.clear();
    mem_deref(sock_);
}

void ControlServer::on_connect(const struct sa* /*peer*/, void* arg) {
    auto* self = static_cast<ControlServer*>(arg);
    // Connections already marked as closing still sit in the list until the reap, but take up no
    // waiting place.
    const auto waiting = static_cast<std::size_t>(std::count_if(
        self->connections_.begin(), self->connections_.end(), [](const auto& c) { return !c->closing; }));
    if (self->control_ != nullptr || waiting >= max_waiting) {
        tcp_reject(self->sock_);
        return;
    }
    auto c = std::make_unique<Connection>();
    c->server = self;
    tmr_init(&c->auth_timer);
    // The callbacks get the address of the heap object, which stays the same when the pointer
    // moves into the list. On failure c is still local and is freed on return.
    if (tcp_accept(&c->tc, self->sock_, nullptr, on_receive, on_close, c.get()) != 0) {
        tcp_reject(self->sock_);
        return;
    }
    tmr_start(&c->auth_timer, self->auth_timeout_ms_, on_auth_timeout, c.get());
    self->connections_.push_back(std::move(c));
}

void ControlServer::on_receive(struct mbuf* mb, void* arg) {
    auto* c = static_cast<Connection*>(arg);
    if (c->closing) return;
    c->server->receive(*c, std::string_view(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb)));
}

void ControlServer::on_close(int /*err*/, void* arg) {
    auto* c = static_cast<Connection*>(arg);
    c->server->drop(*c);
}

void ControlServer::on_auth_timeout(void* arg) {
    auto* c = static_cast<Connection*>(arg);
    if (!c->authenticated) c->server->drop(*c);
}

void ControlServer::on_reap(void* arg) {
    auto* self = static_cast<ControlServer*>(arg);
    bool lost = false;
    std::erase_if(self->connections_, [&](const std::unique_ptr<Connection>& c) {
        if (!c->closing) return false;
        // control_ is cleared before its connection is freed, so it never dangles.
        if (c.get() == self->control_) {
            self->control_ = nullptr;
            lost = true;
        }
        return true;
    });
    // Called after the list is cleaned up, so an event the handler sends from here finds no
    // control connection and is dropped.
    if (lost) self->handler_.control_lost();
}

void ControlServer::drop(Connection& c) {
    // A second drop does nothing. Several connections dropped in one round share the timer, as
    // on_reap removes all that are marked.
    if (c.closing) return;
    c.closing = true;
    tmr_cancel(&c.auth_timer);
    tmr_start(&reap_timer_, 0, on_reap, this);
}

void ControlServer::receive(Connection& c, std::string_view bytes) {
    // The carry belongs to the connection because a frame can be split over several reads.
    auto payloads = netstring_feed(c.carry, bytes);
    if (!payloads) {
        drop(c);
        return;
    }
    for (const auto& p : *payloads) {
        // One read can hold several payloads; those behind a refused "auth" must not be handled.
        if (c.closing) return;
        request(c, p);
    }
}

void ControlServer::request(Connection& c, std::string_view payload) {
    auto value = parse_json_value(payload);
    const bool is_request = value && value->is_object() && value->contains("token") && (*value)["token"].is_string();
    if (!c.authenticated) {
        // Before "auth" nothing but a well-formed "auth" with the key is taken.
        if (!is_request) {
            drop(c);
            return;
        }
        const std::string token = (*value)["token"].get<std::string>();
        const auto* command = value->contains("command") ? &(*value)["command"] : nullptr;
        const auto* params = value->contains("params") ? &(*value)["params"] : nullptr;
        if (command == nullptr || !command->is_string() || command->get<std::string>() != "auth") {
            // The refusal has to be written before drop, because write ignores a closing
            // connection.
            write_reply(c, token, false, text_auth_required);
            drop(c);
            return;
        }
        if (params == nullptr || !params->is_string() || !keys_equal(params->get<std::string>(), key_)) {
            write_reply(c, token, false, text_bad_key);
            drop(c);
            return;
        }
        write_reply(c, token, true, "");
        // Done after the reply: until control_ is set, send_event drops events, so none can come
        // before the answer to "auth".
        authenticated(c);
        return;
    }
    // Without a string token there is nothing to answer to, so the payload is ignored and the
    // connection stays open.
    if (!is_request) return;
    const std::string token = (*value)["token"].get<std::string>();
    const JsonValue& command = value->contains("command") ? (*value)["command"] : JsonValue();
    // Missing params count as an empty text, whereas a missing command becomes null and is refused
    // below.
    const JsonValue& params = value->contains("params") ? (*value)["params"] : JsonValue("");
    if (!command.is_string() || !params.is_string()) {
        write_reply(c, token, false, text_bad_request);
        return;
    }
    handling_ = true;
    Reply r;
    // An exception becomes a failed reply, so handling_ is reset and later events are not held
    // back for good.
    try {
        r = handler_.handle(command.get<std::string>(), params.get<std::string>());
    } catch (const std::exception& e) {
        r = Reply{false, e.what(), {}};
    }
    handling_ = false;
    write_reply(c, token, r.ok, r.data);
    for (const auto& e : r.events_after) write(c, e);
    // Events raised by the handler go out last, in the order they came: reply, events_after, then
    // these. If the connection was dropped meanwhile, they are discarded.
    auto deferred = std::move(deferred_);
    deferred_.clear();
    for (const auto& e : deferred) write(c, e);
}

void ControlServer::authenticated(Connection& c) {
    c.authenticated = true;
    tmr_cancel(&c.auth_timer);
    control_ = &c;
    info("solvani: connessione di controllo autenticata\n");
    for (auto& other : connections_) {
        // drop does not erase from the list, so the loop over it stays valid.
        if (other.get() != &c) drop(*other);
    }
}

void ControlServer::send_event(const JsonValue& event) {
    if (control_ == nullptr || control_->closing) return;
    if (handling_) {
        deferred_.push_back(event);
        return;
    }
    write(*control_, event);
}

void ControlServer::write(Connection& c, const JsonValue& message) {
    if (c.closing) return;
    JsonWriter w(JsonWriter::Layout::Compact);
    w.generic(message);
    const std::string frame = netstring_encode(w.take());
    struct mbuf* mb = mbuf_alloc(frame.size());
    if (!mb) return;
    (void)mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    // Writing moved the position to the end, and tcp_send sends from the position on.
    mb->pos = 0;
    (void)tcp_send(c.tc, mb);
    mem_deref(mb);
}

void ControlServer::write_reply(Connection& c, const std::string& token, bool ok, std::string_view data) {
    write(c, JsonValue{{"data", std::string(data)}, {"ok", ok}, {"response", true}, {"token", token}});
}

}  // namespace solvani::sip_engine
