// The cost of a call: two of the project's engines (the launcher with our
// modules) in an established call with each other, against two of Debian's
// stock baresip processes in the same kind of call, all on loopback with the
// paced silent audio device and PCMU, measured side by side in the same
// window. The project's pair runs twice, with the echo canceller and with
// the gain stage alone, which shows the canceller's own share. Prints the
// CPU time of each engine per second of call, its resident memory and the
// ratios; then the audio delay the echo canceller adds, from a loopback
// timing run through it. A measurement for people: it passes or fails nothing.
//
//   solvani-call-bench [--engine PATH] [--stock PATH] [--seconds N] [--rounds N]
//
// The stock processes load our lvaec.so for the silent device alone (its
// gain stage, no canceller): Debian's modules have no paced silent device.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "aec/echo_canceller.hpp"
#include "engine/engine_start.hpp"
#include "engine/engine_stop.hpp"
#include "json/json_value.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "test_support/files.hpp"
#include "test_support/processes.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = 2s;          // jitter buffers fill before the window opens
constexpr auto kStartDeadline = 20s;  // each engine start and each call set-up
constexpr int kPortAttempts = 5;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "solvani-call-bench: %s\n", what.c_str());
    std::exit(1);
}

// A SIP port to try: taken at random from a range; a start that finds it
// in use tries another. Each engine also listens on the next port (TLS).
std::uint16_t candidate_port() {
    auto hex = random_hex(2);
    if (!hex) fail("no random numbers");
    return static_cast<std::uint16_t>(4000 + (std::stoul(*hex, nullptr, 16) % 27000) * 2);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The CPU time (user and system, in seconds) and the resident memory (MiB)
// of a process.
struct Usage {
    double cpu_s = 0;
    double rss_mib = 0;
};

Usage usage_of(int pid) {
    Usage u;
    const std::string stat = slurp(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) fail(fmt::format("process {} has ended", pid));
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    u.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::istringstream status(slurp(std::filesystem::path("/proc") / std::to_string(pid) / "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) u.rss_mib = std::stod(line.substr(6)) / 1024.0;
    }
    return u;
}

// One side of a call: a process whose CPU time and memory are measured.
class Side {
public:
    virtual ~Side() = default;
    [[nodiscard]] virtual int pid() const = 0;
    [[nodiscard]] virtual bool established() = 0;
};

// The project's engine as the back end starts it, with its events kept.
class ProjectEngine final : public Side {
public:
    ProjectEngine(const std::filesystem::path& executable, const std::filesystem::path& folder, bool echo_cancel,
                  const std::string& user)
        : folder_(folder), aor_("sip:" + user + "@127.0.0.1") {
        ::setenv("SOLVANI_ENGINE_AUDIO", "null", 1);
        EngineOptions o;
        o.executable = executable;
        o.engine_folder = folder;
        for (int attempt = 0; attempt < kPortAttempts && !engine_; ++attempt) {
            port_ = candidate_port();
            ::setenv("SOLVANI_ENGINE_SIP_LISTEN", fmt::format("127.0.0.1:{}", port_).c_str(), 1);
            auto e = spawn_engine(o, [this](const JsonValue& event, const EngineEventSource&) {
                std::lock_guard lock(m_);
                events_.push_back(event);
                cv_.notify_all();
            }, threads_);
            if (e) {
                engine_ = std::move(*e);
            } else if (slurp(folder / "engine.log").find("Address already in use") == std::string::npos) {
                fail("the engine did not start: " + e.error().text() + "\n" + slurp(folder / "engine.log"));
            }
        }
        if (!engine_) fail("the engine found no free SIP port");
        const auto pids = engine_processes_in(folder);
        if (pids.size() != 1) fail("the engine's process was not found");
        pid_ = pids.front();
        // Without the canceller the back end would name the plain driver's
        // source; the silent device's gain stage stands in for it.
        if (!echo_cancel) accepted("ausrc", "lvaec,gain:alsa/default");
        JsonValue account{{"line", "<" + aor_ + ";transport=udp>;regint=0;audio_codecs=pcmu;answermode=manual"},
                          {"password", ""}};
        accepted("lvua", account.dump());
    }
    ProjectEngine(const ProjectEngine&) = delete;
    ProjectEngine& operator=(const ProjectEngine&) = delete;
    ~ProjectEngine() override {
        if (engine_) engine_stop(*engine_);
        engine_.reset();
        threads_.close_and_join();
    }

    [[nodiscard]] int pid() const override { return pid_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] const std::string& aor() const { return aor_; }

    std::string accepted(std::string_view command, std::string_view params) {
        auto r = engine_request(*engine_, command, params, 5s);
        if (!r || !r->ok) {
            fail(fmt::format("{} refused: {}\n{}", command, r ? r->data : r.error().text(), slurp(folder_ / "engine.log")));
        }
        return r->data;
    }

    // The id of the first event of this type.
    std::optional<std::string> wait_event(std::string_view type, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_);
        std::optional<std::string> id;
        cv_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_) {
                if (e.value("type", "") == type) {
                    id = e.value("id", "");
                    return true;
                }
            }
            return false;
        });
        return id;
    }

    bool established() override { return wait_event("CALL_ESTABLISHED", 0ms).has_value(); }

private:
    std::filesystem::path folder_;
    std::string aor_;
    std::uint16_t port_ = 0;
    int pid_ = -1;
    std::unique_ptr<Engine> engine_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<JsonValue> events_;
    OwnedThreads threads_;  // the reader; joined before what it uses goes
};

// Debian's baresip with its own configuration: the same audio settings and
// codec as the project's engine, the silent device, no control module.
class StockEngine final : public Side {
public:
    StockEngine(const std::filesystem::path& stock, const std::filesystem::path& lvaec,
                const std::filesystem::path& folder, const std::string& user, std::optional<std::string> dial,
                std::chrono::seconds lifetime)
        : log_(folder / "engine.log") {
        std::filesystem::create_directories(folder / "modules");
        for (const char* m : {"g711", "menu", "account"}) {
            std::filesystem::create_symlink(std::filesystem::path("/usr/lib/baresip/modules") / (std::string(m) + ".so"),
                                            folder / "modules" / (std::string(m) + ".so"));
        }
        std::filesystem::create_symlink(lvaec, folder / "modules" / "lvaec.so");
        const std::string account = "<sip:" + user + "@127.0.0.1>;regint=0;audio_codecs=pcmu;answermode=" +
                                    (dial ? "manual" : "auto");
        (void)write_file_atomic(folder / "accounts", account + "\n");
        for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
            port_ = candidate_port();
            (void)write_file_atomic(folder / "config", config_text(folder / "modules", port_));
            (void)write_file_atomic(log_, "");
            ProcessSpec spec;
            spec.program = stock;
            // -t: the process ends by itself even if this program does not stop it.
            spec.args = {"-f", folder.string(), "-t", std::to_string(lifetime.count())};
            if (dial) spec.args.insert(spec.args.end(), {"-e", "/dial " + *dial});
            spec.working_dir = folder;
            spec.extra_env = {{"SOLVANI_ENGINE_AUDIO", "null"}};
            spec.output_file = log_;
            auto p = spawn_process(spec);
            if (!p) fail("stock baresip did not start: " + p.error().message());
            process_ = std::move(*p);
            const bool ready = wait_until([&] {
                const std::string log = slurp(log_);
                return log.find("baresip is ready") != std::string::npos ||
                       log.find("Address already in use") != std::string::npos ||
                       process_->try_wait().value_or(true);
            }, kStartDeadline);
            if (ready && slurp(log_).find("baresip is ready") != std::string::npos) return;
            (void)process_->kill();
            (void)process_->wait();
            process_.reset();
            if (slurp(log_).find("Address already in use") == std::string::npos) {
                fail("stock baresip did not become ready:\n" + slurp(log_));
            }
        }
        fail("stock baresip found no free SIP port");
    }
    StockEngine(const StockEngine&) = delete;
    StockEngine& operator=(const StockEngine&) = delete;
    ~StockEngine() override {
        if (process_) {
            (void)process_->kill();
            (void)process_->wait();
        }
    }

    [[nodiscard]] int pid() const override { return process_->pid(); }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    bool established() override { return slurp(log_).find("Call established") != std::string::npos; }

private:
    static std::string config_text(const std::filesystem::path& modules, std::uint16_t port) {
        std::string out;
        auto line = [&](std::string_view key, std::string_view value) { out += fmt::format("{}\t{}\n", key, value); };
        line("module_path", modules.string());
        line("sip_listen", fmt::format("127.0.0.1:{}", port));
        line("net_interface", "127.0.0.1");
        line("call_max_calls", "4");
        line("audio_player", "lvaec,gain:alsa/default");
        line("audio_source", "lvaec,gain:alsa/default");
        line("audio_alert", "lvaec,gain:alsa/default");
        for (const char* k : {"ausrc_srate", "auplay_srate"}) line(k, "16000");
        for (const char* k : {"ausrc_channels", "auplay_channels"}) line(k, "1");
        for (const char* k : {"ausrc_format", "auplay_format"}) line(k, "s16");
        line("audio_buffer", "20-160");
        line("audio_telev_pt", "101");
        line("audio_jitter_buffer_type", "adaptive");
        line("audio_jitter_buffer_ms", "60-300");
        line("module", "lvaec.so");
        line("module", "g711.so");
        line("module_app", "account.so");
        line("module_app", "menu.so");
        return out;
    }

    std::filesystem::path log_;
    std::uint16_t port_ = 0;
    std::optional<Process> process_;
};

struct PairResult {
    std::array<Usage, 2> sides{};  // CPU time per second of call, and memory
};

// The CPU per second of call of every side, over the same window.
std::vector<PairResult> measure(const std::vector<std::array<Side*, 2>>& pairs, std::chrono::seconds window) {
    std::vector<std::array<Usage, 2>> before(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        for (std::size_t s = 0; s < 2; ++s) before[i][s] = usage_of(pairs[i][s]->pid());
    }
    const auto begun = Clock::now();
    std::this_thread::sleep_for(window);  // the measurement window itself
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    std::vector<PairResult> out(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        for (std::size_t s = 0; s < 2; ++s) {
            const Usage after = usage_of(pairs[i][s]->pid());
            out[i].sides[s] = {(after.cpu_s - before[i][s].cpu_s) / seconds, after.rss_mib};
        }
    }
    return out;
}

struct Round {
    PairResult aec;
    PairResult gain;
    PairResult stock;
};

Round one_round(const std::filesystem::path& engine, const std::filesystem::path& stock, std::chrono::seconds window) {
    TempDir dir;
    const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(window + kSettle + 3 * kStartDeadline);
    ProjectEngine aec_a(engine, dir.path() / "aec-a", true, "alice");
    ProjectEngine aec_b(engine, dir.path() / "aec-b", true, "bob");
    ProjectEngine gain_a(engine, dir.path() / "gain-a", false, "alice");
    ProjectEngine gain_b(engine, dir.path() / "gain-b", false, "bob");
    const auto lvaec = engine.parent_path() / "modules" / "lvaec.so";
    StockEngine stock_b(stock, lvaec, dir.path() / "stock-b", "bob", std::nullopt, lifetime);
    StockEngine stock_a(stock, lvaec, dir.path() / "stock-a", "alice",
                        fmt::format("sip:bob@127.0.0.1:{}", stock_b.port()), lifetime);

    for (const auto& pair : {std::array{&aec_a, &aec_b}, std::array{&gain_a, &gain_b}}) {
        (void)pair[0]->accepted("lvdial", fmt::format("{} sip:bob@127.0.0.1:{}", pair[0]->aor(), pair[1]->port()));
        auto incoming = pair[1]->wait_event("CALL_INCOMING", kStartDeadline);
        if (!incoming) fail("the project's engine was not called");
        (void)pair[1]->accepted("accept", *incoming);
    }
    std::vector<std::array<Side*, 2>> pairs = {{&aec_a, &aec_b}, {&gain_a, &gain_b}, {&stock_a, &stock_b}};
    for (const auto& pair : pairs) {
        if (!wait_until([&] { return pair[0]->established() && pair[1]->established(); }, kStartDeadline)) {
            fail("a call was not established");
        }
    }
    std::this_thread::sleep_for(kSettle);
    const auto r = measure(pairs, window);
    return {r[0], r[1], r[2]};
}

double median(std::vector<double> xs) {
    std::ranges::sort(xs);
    return xs[xs.size() / 2];
}

// The delay the canceller adds to the microphone's audio: a recorded
// phrase-like signal goes through it with nothing played, and the lag at
// which the output best matches the input is the delay (in samples).
std::size_t canceller_delay_samples(std::uint32_t rate, std::size_t frame) {
    sip_engine::EchoCanceller canceller(rate, frame, 300);
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0, 3000);
    const std::size_t total = rate * 4;
    std::vector<std::int16_t> in(total);
    for (std::size_t i = 0; i < total; ++i) {
        // Bursts of noise shaped by a slow envelope: speech-like, no period to alias on.
        const double envelope = 0.5 + 0.5 * std::sin(2.0 * 3.14159265358979 * 3.0 * static_cast<double>(i) / rate);
        in[i] = static_cast<std::int16_t>(std::clamp(noise(gen) * envelope, -32000.0, 32000.0));
    }
    std::vector<std::int16_t> out = in;
    const std::vector<std::int16_t> played(frame, 0);
    for (std::size_t at = 0; at + frame <= total; at += frame) {
        canceller.process(std::span(out).subspan(at, frame), played);
    }
    // Past the first second, once the noise estimate has settled.
    std::size_t best = 0;
    double best_score = -1;
    for (std::size_t lag = 0; lag <= 3 * frame; ++lag) {
        double dot = 0;
        double energy = 0;
        for (std::size_t i = rate; i + lag < total; ++i) {
            dot += static_cast<double>(in[i]) * out[i + lag];
            energy += static_cast<double>(out[i + lag]) * out[i + lag];
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}

int run(int argc, char** argv) {
    std::filesystem::path engine = SOLVANI_ENGINE_LAUNCHER;
    std::filesystem::path stock = "/usr/bin/baresip";
    int seconds = 20;
    int rounds = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--engine") engine = argv[i + 1];
        else if (key == "--stock") stock = argv[i + 1];
        else if (key == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else fail("usage: solvani-call-bench [--engine PATH] [--stock PATH] [--seconds N] [--rounds N]");
    }
    if (argc % 2 == 0) fail("usage: solvani-call-bench [--engine PATH] [--stock PATH] [--seconds N] [--rounds N]");
    engine = std::filesystem::absolute(engine);

    std::vector<double> aec_cpu, gain_cpu, stock_cpu, aec_rss, stock_rss;
    for (int r = 0; r < rounds; ++r) {
        const Round round = one_round(engine, stock, std::chrono::seconds(seconds));
        auto each = [](const PairResult& p, auto field) { return (field(p.sides[0]) + field(p.sides[1])) / 2; };
        const auto cpu = [](const Usage& u) { return u.cpu_s; };
        const auto rss = [](const Usage& u) { return u.rss_mib; };
        aec_cpu.push_back(each(round.aec, cpu));
        gain_cpu.push_back(each(round.gain, cpu));
        stock_cpu.push_back(each(round.stock, cpu));
        aec_rss.push_back(each(round.aec, rss));
        stock_rss.push_back(each(round.stock, rss));
        std::printf("round %d: CPU ms per s of call, caller/callee: project %.2f/%.2f, without canceller %.2f/%.2f, "
                    "stock %.2f/%.2f\n",
                    r + 1, round.aec.sides[0].cpu_s * 1000, round.aec.sides[1].cpu_s * 1000,
                    round.gain.sides[0].cpu_s * 1000, round.gain.sides[1].cpu_s * 1000,
                    round.stock.sides[0].cpu_s * 1000, round.stock.sides[1].cpu_s * 1000);
    }
    const double a = median(aec_cpu), g = median(gain_cpu), s = median(stock_cpu);
    std::printf("CPU per engine per second of call, median of %d round(s) of %d s (ms): project %.2f, stock %.2f, "
                "ratio %.2f (goal at most 1.2)\n",
                rounds, seconds, a * 1000, s * 1000, a / s);
    std::printf("echo canceller's share: project without it %.2f ms/s (ratio to stock %.2f); the canceller %.2f ms/s, "
                "%.0f%% of the project engine's CPU\n",
                g * 1000, g / s, (a - g) * 1000, a > 0 ? 100 * (a - g) / a : 0.0);
    std::printf("resident memory per engine (MiB): project %.1f, stock %.1f, difference %.1f\n", median(aec_rss),
                median(stock_rss), median(aec_rss) - median(stock_rss));

    constexpr std::uint32_t rate = 16000;
    constexpr std::size_t frame = rate * 20 / 1000;
    const std::size_t delay = canceller_delay_samples(rate, frame);
    std::printf("lvaec's added audio delay: %zu samples at %u Hz = %.1f ms (%.2f frames of 20 ms; goal at most 1)\n",
                delay, rate, 1000.0 * static_cast<double>(delay) / rate, static_cast<double>(delay) / frame);
    return 0;
}

}  // namespace
}  // namespace solvani

int main(int argc, char** argv) { return solvani::run(argc, argv); }
