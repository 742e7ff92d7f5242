// Round trips to the engine against a plain loopback TCP echo of the same
// message size, measured in the same run:
//   - engine_request of a cheap command ("lvversion") to the stand-in
//     engine: one loopback hop each way;
//   - a page command through solvani-headless (line in, dispatcher, control
//     channel, stand-in, reply line out);
//   - an event: an injected CALL_INCOMING to its "sip-event" line.
// Prints the median and the 99th percentile of each, and their ratios to the
// echo's. A measurement for people, not a test: it passes or fails nothing.
//
//   solvani-engine-bench [REQUESTS]      (10000 by default; a tenth of them
//                                         for the two paths through the host)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/engine_start.hpp"
#include "engine/engine_stop.hpp"
#include "headless/headless_process.hpp"
#include "netstring/netstring.hpp"
#include "platform/atomic_file.hpp"
#include "platform/socket.hpp"
#include "test_support/engine_injection.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

using Clock = std::chrono::steady_clock;

// Times are in microseconds. Its zeros stand for a run without samples, and print divides by the
// baseline's fields, so the baseline must hold at least one sample.
struct Summary {
    double median_us = 0;
    double p99_us = 0;
    std::size_t count = 0;
};

// Takes its own copy because it sorts in place; the callers move their vectors in, as they no
// longer need the order of measurement.
Summary summarize(std::vector<double> us) {
    Summary s;
    s.count = us.size();
    if (us.empty()) return s;
    std::ranges::sort(us);
    // With an even count this is the upper of the two middle values, not their mean: 10000 samples
    // give index 5000.
    s.median_us = us[us.size() / 2];
    // 10000 samples give index 9900 and 1000 give 990; up to 100 samples the index is the last
    // one, so the value shown is simply the slowest.
    s.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return s;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Since this never returns, callers use a result directly after checking it. std::exit does not
// unwind the stack, so destructors of locals such as Echo and Host do not run on this path.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "solvani-engine-bench: %s\n", what.c_str());
    std::exit(1);
}

// The request of the engine path as it goes on the wire.
std::string request_frame() { return netstring_encode(engine_request_json("lvversion", std::nullopt, "t10000")); }

// A thread echoing every byte on one loopback connection.
class Echo {
public:
    // One thread can make both ends: the kernel completes the connection from the listener's
    // queue, so connect returns before accept is called. Both results are checked together
    // afterwards.
    explicit Echo(std::size_t size) : message_(size, 'x') {
        auto listener = TcpListener::bind_loopback(0);
        if (!listener) fail("no loopback listener");
        auto client = connect_loopback(listener->port(), std::chrono::milliseconds(2000));
        auto server = listener->accept();
        if (!client || !server) fail("no loopback connection");
        client_ = std::move(*client);
        server_ = std::move(*server);
        (void)client_.set_nodelay();
        (void)server_.set_nodelay();
        // Started last, because the thread reads server_ through this and needs the stream in
        // place with its options set.
        echoer_ = std::thread([this] {
            std::byte buf[65536];
            for (;;) {
                auto n = server_.read(buf);
                // Zero bytes means the other end has closed; this is the way out of the loop that
                // the destructor relies on.
                if (!n || *n == 0) return;
                if (!server_.write_all(std::string_view(reinterpret_cast<const char*>(buf), *n))) return;
            }
        });
    }
    ~Echo() {
        // The shutdown must come before the join: it ends the read in which the echo thread waits,
        // and without it the join would not return.
        client_.shutdown_both();
        echoer_.join();
    }
    // `size` bytes out and the same back.
    double round_trip_us() {
        const auto start = Clock::now();
        if (!client_.write_all(message_)) fail("echo write");
        std::byte buf[65536];
        // TCP keeps no message boundaries, so the echo may come back in pieces; the trip ends only
        // when as many bytes have returned as were sent.
        for (std::size_t got = 0; got < message_.size();) {
            auto n = client_.read(buf);
            if (!n || *n == 0) fail("echo read");
            got += *n;
        }
        return micros(Clock::now() - start);
    }

private:
    std::string message_;
    TcpStream client_;
    TcpStream server_;
    std::thread echoer_;
};

// The echo and engine_request to the stand-in, alternately.
std::pair<Summary, Summary> echo_and_engine(const std::filesystem::path& folder, std::size_t size,
                                            std::size_t count) {
    // Declared before the engine so that it outlives it on the way out of the function.
    OwnedThreads threads;
    EngineOptions options;
    options.executable = SOLVANI_FAKE_ENGINE;
    options.engine_folder = folder;
    auto engine = spawn_engine(options, [](const JsonValue&, const EngineEventSource&) {}, threads);
    if (!engine) fail("the stand-in did not start: " + engine.error().text());
    Echo echo(size);
    std::vector<double> echo_us;
    std::vector<double> engine_us;
    echo_us.reserve(count);
    engine_us.reserve(count);
    // One of each in turn, so that both meet the machine in the same state.
    for (std::size_t i = 0; i < count; ++i) {
        echo_us.push_back(echo.round_trip_us());
        // The clock covers the whole call, from building the request to having the parsed answer,
        // whereas the echo's time is bare socket work.
        const auto start = Clock::now();
        auto r = engine_request(**engine, "lvversion", std::nullopt, engine_command_timeout);
        if (!r || !r->ok) fail("lvversion failed");
        engine_us.push_back(micros(Clock::now() - start));
    }
    // The engine is stopped and released first, and only then are the threads handed to
    // spawn_engine joined.
    engine_stop(**engine);
    engine->reset();
    threads.close_and_join();
    return {summarize(std::move(echo_us)), summarize(std::move(engine_us))};
}

// solvani-headless on a data folder with one account and the stand-in.
class Host {
public:
    explicit Host(const std::filesystem::path& data) : data_(data) {
        std::filesystem::create_directories(data);
        (void)write_file_atomic(data / "accounts.json",
                                R"({"list":[{"id":"0000000a","label":"Ufficio","display_name":"","username":"201",)"
                                R"("domain":"pbx.example"}],"default":"0000000a"})");
        ::setenv("SOLVANI_BARESIP", SOLVANI_FAKE_ENGINE, 1);
        process_ = std::make_unique<HeadlessProcess>(std::vector<std::string>{"--data", data.string()});
        ::unsetenv("SOLVANI_BARESIP");
        // Waiting for the engine's first STATE event keeps start-up time out of the samples and
        // means the engine is there before anything is injected.
        if (!process_->line_starting(R"({"event":"sip-event","payload":{"class":"engine","type":"STATE"}})")) {
            fail("the headless host did not start its engine");
        }
    }
    ~Host() {
        // Id 0 is free for this, as host_commands numbers its commands from 1.
        process_->send(R"({"id":0,"harness":"quit"})");
        (void)process_->wait_exit();
    }
    HeadlessProcess& process() { return *process_; }
    std::string inject(const std::string& line) { return inject_engine_line(data_ / "engine", line); }

private:
    std::filesystem::path data_;
    std::unique_ptr<HeadlessProcess> process_;
};

// The doubled braces are fmt's escape for single ones, so n = 3 yields "id":"b3". The accountaor
// matches the username and domain of the account that Host writes.
std::string incoming(std::size_t n) {
    return fmt::format(R"({{"send":{{"event":true,"class":"call","type":"CALL_INCOMING","id":"b{}",)"
                       R"("direction":"incoming","peeruri":"sip:555@pbx.example","accountaor":"sip:201@pbx.example"}}}})",
                       n);
}

// Call b0 is injected once, outside the timing, to give set_mute a call to act on.
Summary host_commands(Host& host, std::size_t count) {
    if (host.inject(incoming(0)) != R"({"ok":true})") fail("injection refused");
    std::vector<double> us;
    us.reserve(count);
    for (std::size_t i = 1; i <= count; ++i) {
        // Odd ids unmute and even ids mute, so each command asks for the opposite of the one
        // before.
        const std::string line = fmt::format(R"({{"id":{},"cmd":"set_mute","args":{{"callId":"b0","muted":{}}}}})", i,
                                             i % 2 == 0 ? "true" : "false");
        const auto start = Clock::now();
        host.process().send(line);
        auto reply = host.process().reply(static_cast<int>(i));
        if (!reply || reply->find(R"("ok":null)") == std::string::npos) fail("set_mute failed");
        us.push_back(micros(Clock::now() - start));
    }
    return summarize(std::move(us));
}

// Ids start at 1 because host_commands has already used b0. Each sample needs a fresh id, or an
// earlier call's line could be taken for this one's.
Summary host_events(Host& host, std::size_t count) {
    std::vector<double> us;
    us.reserve(count);
    for (std::size_t i = 1; i <= count; ++i) {
        // The time includes the injection's own answer as well as the wait for the event line.
        const auto start = Clock::now();
        if (host.inject(incoming(i)) != R"({"ok":true})") fail("injection refused");
        // The closing quote matters: without it b1 would also match b10.
        const std::string id = fmt::format(R"("id":"b{}")", i);
        for (;;) {
            // Lines that are not this call's sip-event are read and dropped.
            auto line = host.process().next_line();
            if (!line) fail("no sip-event for an injected call");
            if (line->starts_with(R"({"event":"sip-event")") && line->find(id) != std::string::npos) break;
        }
        us.push_back(micros(Clock::now() - start));
    }
    return summarize(std::move(us));
}

void print(const char* what, const Summary& s, const Summary& base) {
    std::printf("%-44s %8zu %10.1f %10.1f %8.2fx %8.2fx\n", what, s.count, s.median_us, s.p99_us,
                s.median_us / base.median_us, s.p99_us / base.p99_us);
}

int run(std::size_t requests) {
    TempDir dir;
    // The echo carries exactly as many bytes as one encoded request, length prefix included.
    const std::size_t size = request_frame().size();
    const auto [base, engine] = echo_and_engine(dir.path() / "engine", size, requests);
    Summary commands;
    Summary events;
    {
        // The inner block ends the host before the results are printed, and while its data folder
        // still exists.
        Host host(dir.path() / "data");
        // The floor of one keeps small runs from having no samples: 10000 requests give 1000 here,
        // and 5 give 1.
        commands = host_commands(host, std::max<std::size_t>(requests / 10, 1));
        events = host_events(host, std::max<std::size_t>(requests / 10, 1));
    }
    std::printf("Loopback round trips of %zu-byte messages (microseconds):\n", size);
    std::printf("%-44s %8s %10s %10s %9s %9s\n", "path", "count", "median", "p99", "median", "p99");
    // The baseline against itself shows 1.00x in both ratio columns.
    print("plain TCP echo (baseline)", base, base);
    print("engine_request lvversion to the stand-in", engine, base);
    print("page command through solvani-headless", commands, base);
    print("injected CALL_INCOMING to its sip-event", events, base);
    // With an echo median of 40 us the limit is 52 us. The verdict is only printed; the exit
    // status stays 0.
    std::printf("engine_request median within 1.3x of the echo: %s\n",
                engine.median_us <= 1.3 * base.median_us ? "yes" : "no");
    return 0;
}

}  // namespace
}  // namespace solvani

int main(int argc, char** argv) {
    std::size_t requests = 10000;
    if (argc > 1) {
        char* end = nullptr;
        requests = std::strtoull(argv[1], &end, 10);
        // Refuses text without leading digits, trailing characters as in "100x", and zero, which
        // would leave the baseline without samples to divide by.
        if (end == argv[1] || *end != '\0' || requests == 0) {
            std::fputs("usage: solvani-engine-bench [REQUESTS]\n", stderr);
            return 2;
        }
    }
    return solvani::run(requests);
}
