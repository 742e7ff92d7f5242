#pragma once

// An Engine connected to an in-test peer over a loopback connection.

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "json/json_text_reader.hpp"
#include "netstring/netstring.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {

using namespace std::chrono_literals;

// Our child processes whose working folder is `folder`: the engines started
// there (not their helpers, such as the sanitizer's leak checker at exit).
inline std::vector<int> engine_processes_in(const std::filesystem::path& folder) {
    auto parent_of = [](const std::filesystem::path& entry) {
        std::ifstream in(entry / "stat");
        const std::string stat{std::istreambuf_iterator<char>(in), {}};
        const auto close = stat.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int ppid = -1;
        rest >> state >> ppid;
        return ppid;
    };
    std::vector<int> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code lec;
        if (std::filesystem::read_symlink(e.path() / "cwd", lec) == folder && parent_of(e.path()) == ::getpid()) {
            out.push_back(std::stoi(name));
        }
    }
    return out;
}

// The engine's end of the connection.
class Peer {
public:
    explicit Peer(TcpStream s) : s_(std::move(s)) {}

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
        auto server = listener->accept();
        ASSERT_TRUE(server);
        peer_ = std::make_unique<Peer>(std::move(*server));
        auto link = open_engine_link(std::move(*client), std::nullopt, dir_.path(),
                                     [this](const JsonValue& v, const EngineEventSource& from) { events_.push(v, from); });
        ASSERT_TRUE(link);
        engine_ = std::move(link->engine);
        reader_ = std::move(link->reader);
    }
    void TearDown() override {
        if (peer_) peer_->close();
        if (reader_.joinable()) reader_.join();
    }

    static JsonValue stopped_event() { return parse_json_value(R"({"class":"engine","event":true,"type":"ENGINE_STOPPED"})").value(); }

    TempDir dir_;
    std::unique_ptr<Peer> peer_;
    std::unique_ptr<Engine> engine_;
    std::thread reader_;
    Events events_;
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
    std::thread thread_;
};

}  // namespace solvani
