#pragma once

// tls_stub.py as a child process: a scripted HTTPS server on 127.0.0.1 that
// logs every request it reads. See tls_stub.py for the script's semantics.
//
//   TlsStub stub({StubReply::with(200, "{}").header("ETag", "\"v1\""), StubReply::with(304)},
//                TlsStub::Serve::tls(certs->localhost_cert(), certs->localhost_key()));
//   stub.url()                   "https://127.0.0.1:PORT" (stub.url("localhost"))
//   stub.set_script({...})       replaces the replies for the requests to come
//   stub.requests()              the requests logged so far, parsed
//   stub.stop()                  ends it by its PID (the destructor does too)
//
// Serve::plain() serves HTTP instead, for the local http:// forms.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/temp_dir.hpp"
#include "test_support/test_certs.hpp"

namespace solvani {

struct StubReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // values sent as Latin-1 bytes
    std::string body;
    std::optional<std::size_t> body_bytes;  // instead of body: that many bytes of "x"
    bool latin1 = false;                    // body sent as Latin-1 bytes, not UTF-8
    double delay = 0;                       // seconds before answering
    double drip = 0;                        // seconds between the body's bytes, sent one by one
    // Headers of an interim 103 response sent before this one.
    std::optional<std::vector<std::pair<std::string, std::string>>> interim;

    [[nodiscard]] static StubReply with(int status, std::string body = {}) {
        StubReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    [[nodiscard]] StubReply header(std::string name, std::string value) const {
        StubReply r = *this;
        r.headers.emplace_back(std::move(name), std::move(value));
        return r;
    }
    // The body's characters (U+0000-U+00FF) each sent as one byte.
    [[nodiscard]] StubReply as_latin1() const {
        StubReply r = *this;
        r.latin1 = true;
        return r;
    }
    [[nodiscard]] StubReply bytes(std::size_t count) const {
        StubReply r = *this;
        r.body_bytes = count;
        return r;
    }
    [[nodiscard]] StubReply dripping(double seconds) const {
        StubReply r = *this;
        r.drip = seconds;
        return r;
    }
    [[nodiscard]] StubReply interim_header(std::string name, std::string value) const {
        StubReply r = *this;
        if (!r.interim) r.interim.emplace();
        r.interim->emplace_back(std::move(name), std::move(value));
        return r;
    }
    [[nodiscard]] StubReply after(double seconds) const {
        StubReply r = *this;
        r.delay = seconds;
        return r;
    }
};

class TlsStub {
public:
    struct Serve {
        std::filesystem::path cert;
        std::filesystem::path key;
        bool plain = false;

        static Serve tls(std::filesystem::path cert, std::filesystem::path key) {
            return {std::move(cert), std::move(key), false};
        }
        static Serve plain_http() { return {{}, {}, true}; }
    };

    TlsStub(std::vector<StubReply> script, Serve serve) {
        set_script(std::move(script));
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // Without a preloaded libfaketime (scripts/clock-sweep): Python's
        // timed waits fail under it, and the stub keeps the true clock.
        std::vector<std::string> args = {"/usr/bin/env", "-u", "LD_PRELOAD", "/usr/bin/python3",
                                         (TestCerts::support_dir() / "tls_stub.py").string(),
                                         "--script", script_path().string(), "--log", log_path().string()};
        if (serve.plain) {
            args.emplace_back("--plain");
        } else {
            args.insert(args.end(), {"--cert", serve.cert.string(), "--key", serve.key.string()});
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null_in = ::open("/dev/null", O_RDONLY);
            if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        const auto line = first_line(out[0], std::chrono::seconds(20));
        ::close(out[0]);
        if (pid_ < 0 || !line) {
            stop();
            throw std::runtime_error("the TLS stub did not start");
        }
        port_ = std::stoi(*line);
    }
    ~TlsStub() { stop(); }
    TlsStub(const TlsStub&) = delete;
    TlsStub& operator=(const TlsStub&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] std::string url(const std::string& host = "127.0.0.1", const std::string& scheme = "https") const {
        return scheme + "://" + host + ":" + std::to_string(port_);
    }

    // Takes effect from the next request on (the stub reads it per request).
    void set_script(const std::vector<StubReply>& script) {
        nlohmann::json replies = nlohmann::json::array();
        for (const auto& r : script) {
            nlohmann::json j = {{"status", r.status}, {"headers", nlohmann::json::array()}, {"delay", r.delay}};
            for (const auto& [name, value] : r.headers) j["headers"].push_back({name, value});
            if (r.interim) {
                j["interim"] = nlohmann::json::array();
                for (const auto& [name, value] : *r.interim) j["interim"].push_back({name, value});
            }
            if (r.body_bytes) {
                j["body_bytes"] = *r.body_bytes;
            } else {
                j["body"] = r.body;
            }
            if (r.latin1) j["latin1"] = true;
            if (r.drip > 0) j["drip"] = r.drip;
            replies.push_back(std::move(j));
        }
        const auto temp = dir_.path() / "script.json.tmp";
        std::ofstream(temp, std::ios::binary | std::ios::trunc) << replies.dump();
        std::filesystem::rename(temp, script_path());
    }

    // The requests logged so far, each {"method","path","headers","body"}.
    [[nodiscard]] std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        }
        return out;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    [[nodiscard]] std::filesystem::path script_path() const { return dir_.path() / "script.json"; }
    [[nodiscard]] std::filesystem::path log_path() const { return dir_.path() / "requests.jsonl"; }

    static std::optional<std::string> first_line(int fd, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string buffer;
        for (;;) {
            if (auto nl = buffer.find('\n'); nl != std::string::npos) return buffer.substr(0, nl);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                     std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[256];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace solvani
