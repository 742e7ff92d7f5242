#pragma once

// The real engine (Debian's baresip with our modules, through the launcher)
// started as the back end starts it, on loopback with the paced silent audio
// device, against SIPp peers and an RTP sink of the test's own. Every wait
// has a deadline; every process is stopped by its id and reaped.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "engine/engine_start.hpp"
#include "engine/engine_stop.hpp"
#include "platform/owned_threads.hpp"
#include "platform/process.hpp"
#include "test_support/files.hpp"
#include "test_support/held_port.hpp"
#include "test_support/processes.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wav_files.hpp"

namespace solvani {

using namespace std::chrono_literals;

inline const std::filesystem::path scenarios = SOLVANI_SIP_SCENARIOS;

// One SIPp run over UDP on loopback, bounded by its own time-out and ours.
class Sipp {
public:
    struct Options {
        explicit Options(std::string file) : scenario(std::move(file)) {}
        Options& key(std::string name, std::string value) {
            keys.emplace_back(std::move(name), std::move(value));
            return *this;
        }
        // The user part it speaks for (-s).
        Options& as(std::string user) {
            service = std::move(user);
            return *this;
        }
        // A caller's scenario: it calls the engine on this loopback port.
        Options& calling(std::uint16_t port) {
            call_port = port;
            return *this;
        }
        // How many calls (Call-IDs) the scenario serves before it ends.
        Options& calls(int n) {
            max_calls = n;
            return *this;
        }

        std::string scenario;  // file in tests/sip
        std::vector<std::pair<std::string, std::string>> keys;
        std::string service = "bob";
        std::optional<std::uint16_t> call_port;
        int max_calls = 1;
    };

    Sipp(const std::filesystem::path& folder, std::string name, Options o)
        : name_(std::move(name)), messages_(folder / (name_ + ".messages")), errors_(folder / (name_ + ".errors")) {
        ProcessSpec spec;
        spec.program = "/usr/bin/sipp";
        // No -p or -mp: SIPp binds its SIP and media ports itself, the next
        // free ones from 5060 and 6000, and the SIP port is read back.
        spec.args = {"-sf", (scenarios / o.scenario).string(), "-i", "127.0.0.1", "-m", std::to_string(o.max_calls), "-nostdin", "-s", o.service,
                     "-timeout", "25s", "-timeout_error", "-trace_msg", "-message_file", messages_.string(),
                     "-trace_err", "-error_file", errors_.string()};
        for (const auto& [k, v] : o.keys) {
            spec.args.insert(spec.args.end(), {"-key", k, v});
        }
        if (o.call_port) spec.args.push_back("127.0.0.1:" + std::to_string(*o.call_port));
        spec.working_dir = folder;
        spec.output_file = folder / (name_ + ".out");
        auto p = spawn_process(spec);
        if (!p) {
            ADD_FAILURE() << "sipp did not start: " << p.error().message();
            return;
        }
        process_ = std::move(*p);
        // Its first UDP socket is the SIP one; a scenario that waits for the
        // engine is ready once it has it.
        EXPECT_TRUE(eventually(
            [&] {
                const auto ports = loopback_udp_ports_of(static_cast<int>(process_->pid()));
                if (!ports.empty()) port_ = ports.front();
                return !ports.empty();
            },
            10s))
            << name_;
    }
    Sipp(const Sipp&) = delete;
    Sipp& operator=(const Sipp&) = delete;
    ~Sipp() {
        if (process_) {
            (void)process_->kill();
            (void)process_->wait();
        }
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::string uri(std::string_view user = "bob") const {
        return "sip:" + std::string(user) + "@127.0.0.1:" + std::to_string(port_);
    }

    // True when the scenario ran to its end without a fault; a run still
    // going after `timeout` is stopped and counts as failed.
    bool succeeded(std::chrono::milliseconds timeout = 20s) {
        if (!process_) return false;
        const bool ended = eventually([&] { return process_->try_wait().value_or(true); }, timeout);
        if (!ended) (void)process_->kill();
        (void)process_->wait();
        process_.reset();
        const std::string errors = faults(slurp(errors_));
        if (!ended || !errors.empty()) {
            ADD_FAILURE() << name_ << (ended ? " reported errors:\n" : " did not end:\n") << errors << "\n"
                          << slurp(messages_);
            return false;
        }
        return ended;
    }

    [[nodiscard]] std::string messages() const { return slurp(messages_); }

    // The SIP messages SIPp received, each with its headers and body.
    [[nodiscard]] std::vector<std::string> received() const {
        std::vector<std::string> out;
        const std::string log = messages();
        const std::string mark = "message received";
        for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
            const auto start = log.find('\n', at);
            const auto end = log.find("\n-----------------------------------------------", start);
            out.push_back(log.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
        }
        return out;
    }

    [[nodiscard]] std::vector<std::string> received_requests(std::string_view method) const {
        std::vector<std::string> out;
        for (auto& m : received()) {
            auto first = m.find_first_not_of("\r\n");
            if (first != std::string::npos && m.compare(first, method.size() + 1, std::string(method) + " ") == 0) {
                out.push_back(m.substr(first));
            }
        }
        return out;
    }

private:
    // SIPp's error log less the time-outs a scenario jumps on by design.
    static std::string faults(const std::string& log) {
        std::string out;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);) {
            const bool planned = line.find("receive timeout on message") != std::string::npos &&
                                 line.find("jumping to label") != std::string::npos;
            if (!planned && line != "The following events occurred:" && !line.empty()) out += line + "\n";
        }
        return out;
    }

    std::string name_;
    std::uint16_t port_ = 0;
    std::filesystem::path messages_;
    std::filesystem::path errors_;
    std::optional<Process> process_;
};

// The value of a header in a SIP message ("" when absent).
inline std::string sip_header(const std::string& message, const std::string& name) {
    std::smatch m;
    const std::regex re("(^|\\n)" + name + ":[ \\t]*([^\\r\\n]*)", std::regex::icase);
    return std::regex_search(message, m, re) ? m[2].str() : std::string();
}

inline std::string tag_param(const std::string& header_value) {
    std::smatch m;
    const std::regex re(";tag=([^;>\\s]+)");
    return std::regex_search(header_value, m, re) ? m[1].str() : std::string();
}

// RTP packets as they reach one loopback port.
class RtpSink {
public:
    struct Packet {
        std::chrono::steady_clock::time_point at;
        std::uint8_t pt = 0;
        bool marker = false;
        std::uint32_t timestamp = 0;
        std::string payload;
    };

    RtpSink() : fd_(bound_loopback_socket(SOCK_DGRAM, port_)) { reader_ = std::thread([this] { run(); }); }
    RtpSink(const RtpSink&) = delete;
    RtpSink& operator=(const RtpSink&) = delete;
    ~RtpSink() {
        stop_ = true;
        reader_.join();
        ::close(fd_);
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::vector<Packet> packets() const {
        std::lock_guard lock(m_);
        return packets_;
    }
    [[nodiscard]] std::size_t count() const {
        std::lock_guard lock(m_);
        return packets_.size();
    }
    // Audio packets (not telephone events) that arrived after `since`.
    [[nodiscard]] std::vector<Packet> audio_since(std::chrono::steady_clock::time_point since) const {
        std::vector<Packet> out;
        for (auto& p : packets()) {
            if (p.at >= since && p.pt == 0) out.push_back(p);
        }
        return out;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[2048];
            const auto n = ::recv(fd_, buf, sizeof(buf), 0);
            if (n < 12) continue;
            Packet pk;
            pk.at = std::chrono::steady_clock::now();
            pk.marker = (static_cast<unsigned char>(buf[1]) & 0x80) != 0;
            pk.pt = static_cast<std::uint8_t>(buf[1] & 0x7F);
            pk.timestamp = (static_cast<std::uint32_t>(static_cast<unsigned char>(buf[4])) << 24) |
                           (static_cast<std::uint32_t>(static_cast<unsigned char>(buf[5])) << 16) |
                           (static_cast<std::uint32_t>(static_cast<unsigned char>(buf[6])) << 8) |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(buf[7]));
            const std::size_t header = 12 + 4 * static_cast<std::size_t>(buf[0] & 0x0F);
            if (static_cast<std::size_t>(n) < header) continue;
            pk.payload.assign(buf + header, static_cast<std::size_t>(n) - header);
            std::lock_guard lock(m_);
            packets_.push_back(std::move(pk));
        }
    }

    std::uint16_t port_ = 0;  // before fd_: binding it sets the port
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::vector<Packet> packets_;
    std::thread reader_;
};

// G.711 u-law silence is 0xFF (or 0x7F): a packet carries sound when most
// of its bytes are something else.
inline bool carries_sound(const RtpSink::Packet& p) {
    std::size_t loud = 0;
    for (const char c : p.payload) {
        const auto b = static_cast<unsigned char>(c) & 0x7F;
        if (b < 0x70) ++loud;
    }
    return loud * 2 > p.payload.size();
}

// A second of a 440 Hz tone as 16-bit mono 16 kHz WAV (the hold music).
inline std::string tone_wav() {
    constexpr std::uint32_t rate = 16000;
    std::vector<std::int16_t> tone(rate);
    for (std::uint32_t i = 0; i < rate; ++i) {
        tone[i] = static_cast<std::int16_t>(12000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate));
    }
    return wav_bytes(1, 1, rate, 16, pcm16_bytes(tone));
}

// The engine as the back end starts it, with its events collected.
class RealEngine {
public:
    struct Setup {
        std::uint32_t auth_timeout = 15000;
        std::optional<std::filesystem::path> hold_music;
        // The engine takes any free SIP port (for peers that reach it only
        // through a registrar; sip_port() is then 0).
        bool any_sip_port = false;
        // The SIP port to use, in one attempt; a failed start is then the
        // test's to look at (start_error), not a failure.
        std::optional<std::uint16_t> sip_port{};
        // SIP on the host's own address instead of a loopback port.
        bool host_address = false;
        // Seconds between the engine's checks of the host's address.
        std::optional<std::uint32_t> net_check{};
        std::optional<std::filesystem::path> sounds{};  // the call tones' folder
    };

    explicit RealEngine(const std::filesystem::path& folder) : RealEngine(folder, Setup{}) {}
    RealEngine(const std::filesystem::path& folder, const Setup& setup) : folder_(folder) {
        ::setenv("SOLVANI_ENGINE_AUDIO", "null", 1);
        EngineOptions o;
        o.executable = SOLVANI_ENGINE_LAUNCHER;
        o.engine_folder = folder;
        o.auth_timeout = setup.auth_timeout;
        o.hold_music_source = setup.hold_music;
        if (setup.net_check) {
            ::setenv("SOLVANI_ENGINE_NET_CHECK", std::to_string(*setup.net_check).c_str(), 1);
        } else {
            ::unsetenv("SOLVANI_ENGINE_NET_CHECK");
        }
        o.sounds_folder = setup.sounds;
        // The engine binds its SIP ports itself (port 0: the kernel picks)
        // and its UDP one is read back from the engine process.
        if (setup.host_address) {
            ::unsetenv("SOLVANI_ENGINE_SIP_LISTEN");
        } else {
            const std::string sip = "127.0.0.1:" + std::to_string(setup.sip_port ? *setup.sip_port : 0);
            ::setenv("SOLVANI_ENGINE_SIP_LISTEN", sip.c_str(), 1);
        }
        auto e = spawn_engine(o, [this](const JsonValue& event, const EngineEventSource&) {
            std::lock_guard lock(m_);
            events_.push_back(event);
            cv_.notify_all();
        }, threads_);
        if (!e) {
            start_error_ = e.error().text();
            if (setup.sip_port) return;
            ADD_FAILURE() << "engine did not start: " << e.error().text() << "\n" << log();
            return;
        }
        engine_ = std::move(*e);
        if (setup.sip_port) {
            sip_port_ = *setup.sip_port;
            return;
        }
        if (setup.host_address || setup.any_sip_port) return;
        const auto pids = engine_processes_in(folder_);
        const auto ports = pids.size() == 1 ? loopback_udp_ports_of(pids.front()) : std::vector<std::uint16_t>{};
        if (ports.empty()) {
            ADD_FAILURE() << "no SIP port of the engine found\n" << log();
            return;
        }
        sip_port_ = ports.front();
    }
    RealEngine(const RealEngine&) = delete;
    RealEngine& operator=(const RealEngine&) = delete;
    ~RealEngine() {
        if (engine_) engine_stop(*engine_);
        engine_.reset();
        threads_.close_and_join();
        EXPECT_TRUE(engine_processes_in(folder_).empty()) << "an engine is left in " << folder_;
    }

    [[nodiscard]] bool started() const { return engine_ != nullptr; }
    [[nodiscard]] const std::string& start_error() const { return start_error_; }
    [[nodiscard]] Engine& engine() { return *engine_; }
    [[nodiscard]] std::uint16_t sip_port() const { return sip_port_; }
    [[nodiscard]] std::string log() const { return slurp(folder_ / "engine.log"); }

    Response request(std::string_view command, std::optional<std::string_view> params = std::nullopt) {
        auto r = engine_request(*engine_, command, params, 5s);
        if (!r) {
            ADD_FAILURE() << command << ": " << r.error().text();
            return {};
        }
        return *r;
    }
    // The data of a command the engine must accept.
    std::string accepted(std::string_view command, std::optional<std::string_view> params = std::nullopt) {
        const Response r = request(command, params);
        EXPECT_TRUE(r.ok) << command << " refused: " << r.data;
        return r.data;
    }

    // An account of `aor` ("sip:alice@host[:port]"), not registering unless
    // regint says so.
    void add_account(std::string_view address, std::string_view password = "", int regint = 0) {
        JsonValue p{{"line", "<" + std::string(address) + ";transport=udp>;regint=" + std::to_string(regint) +
                                 ";audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual"},
                    {"password", std::string(password)}};
        accepted("lvua", p.dump());
    }

    // The first event (in arrival order, from `from` on) that matches.
    std::optional<JsonValue> wait_event(const std::function<bool(const JsonValue&)>& pred,
                                        std::chrono::milliseconds timeout = 10s, std::size_t from = 0) {
        std::unique_lock lock(m_);
        std::optional<JsonValue> found;
        cv_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < events_.size(); ++i) {
                if (pred(events_[i])) {
                    found = events_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::optional<JsonValue> wait_call_event(std::string_view type, std::string_view id = {},
                                             std::chrono::milliseconds timeout = 10s) {
        return wait_event(
            [&](const JsonValue& e) {
                return e.value("type", "") == type && (id.empty() || e.value("id", "") == id);
            },
            timeout);
    }
    [[nodiscard]] std::vector<JsonValue> events() const {
        std::lock_guard lock(m_);
        return events_;
    }
    [[nodiscard]] std::vector<std::string> types_of(std::string_view id) const {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.value("id", "") == id) out.push_back(e.value("type", ""));
        }
        return out;
    }

private:
    std::filesystem::path folder_;
    std::uint16_t sip_port_ = 0;
    std::string start_error_;
    std::unique_ptr<Engine> engine_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<JsonValue> events_;
    OwnedThreads threads_;  // the reader; joined before what it uses goes
};

}  // namespace solvani
