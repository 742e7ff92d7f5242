/*
 * Connects two sockets over loopback TCP for each test, hands one to an engine and keeps the other
 * as a peer that the test drives by hand or through a scripted thread. What the engine writes is
 * cut into netstring payloads on the peer's side, and the events it reports are stored under a
 * lock, since they may come from another thread than the test's. A thread blocked in a read is
 * woken by ending the connection, so that step has to come before the join.
 */
#pragma once

// An Engine connected to an in-test peer over a loopback connection.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "json/json_text_reader.hpp"
#include "netstring/netstring.hpp"
#include "test_support/processes.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {

using namespace std::chrono_literals;

// The engine's end of the connection.
class Peer {
public:
    explicit Peer(TcpStream s) : s_(std::move(s)) {}

    // A read can end inside a frame or bring several at once. carry_ keeps the unfinished tail for
    // the next read, and whole payloads wait in queued_, so two frames read together come out of
    // two calls in order. A failure gives a marker starting with <, which no JSON text does.
    std::string next_payload() {
        while (queued_.empty()) {
            std::byte buf[4096];
            auto n = s_.read(buf);
            if (!n || *n == 0) return "<closed>";
            auto got = netstring_feed(carry_, std::string_view(reinterpret_cast<const char*>(buf), *n));
            if (!got) return "<bad frame>";
            for (auto& p : *got) queued_.push_back(std::move(p));
        }
        auto p = std::move(queued_.front());
        queued_.erase(queued_.begin());
        return p;
    }
    JsonValue next_request() { return parse_json_value(next_payload()).value(); }
    void send(std::string_view payload) { ASSERT_TRUE(s_.write_all(netstring_encode(payload))); }
    void send_raw(std::string_view bytes) { ASSERT_TRUE(s_.write_all(bytes)); }
    // rest is pasted in after the token, so it must be empty or start with a comma; the token is
    // not escaped.
    void reply(const std::string& token, std::string_view rest) {
        send(R"({"response":true,"token":")" + token + "\"" + std::string(rest) + "}");
    }
    void close() { s_.close(); }

private:
    TcpStream s_;
    std::string carry_;
    std::vector<std::string> queued_;
};

// Collects what the reader hands over.
class Events {
public:
    // The three lists grow under one lock, so an index means the same event in each.
    void push(const JsonValue& v, const EngineEventSource& from) {
        {
            std::lock_guard lock(m_);
            events_.push_back(v);
            ids_.push_back(from.engine);
            ended_.push_back(from.connection_ended);
        }
        cv_.notify_all();
    }
    // Waits until at least n events have come, for at most 5 s.
    std::vector<JsonValue> wait_for(std::size_t n) {
        std::unique_lock lock(m_);
        // A timeout is not reported: the list is then shorter than n, so a caller must check its
        // size before indexing.
        cv_.wait_for(lock, 5s, [&] { return events_.size() >= n; });
        return events_;
    }
    std::vector<EngineId> ids() {
        std::lock_guard lock(m_);
        return ids_;
    }
    std::vector<bool> ended() {
        std::lock_guard lock(m_);
        return ended_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<JsonValue> events_;
    std::vector<EngineId> ids_;
    std::vector<bool> ended_;
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto listener = TcpListener::bind_loopback(0);
        ASSERT_TRUE(listener);
        auto client = connect_loopback(listener->port(), 2000ms);
        ASSERT_TRUE(client);
        // The connect has already succeeded by now, because a listening socket queues connections;
        // one thread can therefore make both ends.
        auto server = listener->accept();
        ASSERT_TRUE(server);
        peer_ = std::make_unique<Peer>(std::move(*server));
        auto engine = open_engine_link(
            std::move(*client), std::nullopt, dir_.path(),
            [this](const JsonValue& v, const EngineEventSource& from) { events_.push(v, from); }, threads_);
        ASSERT_TRUE(engine);
        engine_ = std::move(*engine);
    }
    void TearDown() override {
        // peer_ is null when SetUp stopped early, as TearDown runs even then.
        if (peer_) peer_->close();
        threads_.close_and_join();
    }

    static JsonValue stopped_event() { return parse_json_value(R"({"class":"engine","event":true,"type":"ENGINE_STOPPED"})").value(); }

    TempDir dir_;
    std::unique_ptr<Peer> peer_;
    std::unique_ptr<Engine> engine_;
    Events events_;
    OwnedThreads threads_;  // the reader; joined before what it uses goes
};


// A peer that answers every request on a thread of its own: `answer` gives
// the reply's members after the token (",\"ok\":true"), or nothing to stay
// silent. Its end shuts the connection down.
class ScriptedPeer {
public:
    using Answer = std::function<std::optional<std::string>(const JsonValue& request)>;
    ScriptedPeer(Peer& peer, Engine& engine, Answer answer)
        : engine_(engine), thread_([&peer, answer = std::move(answer), this] {
              for (;;) {
                  const std::string p = peer.next_payload();
                  if (p.starts_with("<")) return;
                  auto req = parse_json_value(p).value();
                  {
                      // Stored before the reply goes out, so a test that has its reply also finds
                      // the request in requests().
                      std::lock_guard lock(m_);
                      requests_.push_back(p);
                  }
                  if (auto rest = answer(req)) peer.reply(req.at("token").get<std::string>(), *rest);
              }
          }) {}
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    ~ScriptedPeer() {
        engine_.shutdown_connection();
        thread_.join();
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(m_);
        return requests_;
    }

private:
    Engine& engine_;
    std::mutex m_;
    std::vector<std::string> requests_;
    // Declared last: the thread starts in the constructor and uses m_ and requests_, which must
    // exist by then.
    std::thread thread_;
};

}  // namespace solvani
