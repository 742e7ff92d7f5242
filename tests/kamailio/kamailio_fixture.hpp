#pragma once

// A real SIP server for tests: Debian's kamailio, started by the test on
// 127.0.0.1 with the suite's own configuration (kamailio.cfg beside this
// file) and a users table of the test's own, stopped by its id when the
// fixture goes. Its SIP port is tried, not borrowed: a port that someone
// else holds makes kamailio fail to bind, and the next one is tried. Every
// wait is bounded. Its control socket answers RPCs (`ul.dump` and the like).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "platform/process.hpp"
#include "test_support/files.hpp"
#include "test_support/processes.hpp"

namespace solvani {

inline const std::filesystem::path kamailio_config_template = SOLVANI_KAMAILIO_CONFIG;
// The empty tables that Debian's kamailio ships for its text database.
inline const std::filesystem::path kamailio_text_tables = "/usr/share/kamailio/dbtext/kamailio";

class Kamailio {
public:
    // users: name -> password.
    Kamailio(const std::filesystem::path& folder, const std::map<std::string, std::string>& users)
        : folder_(folder) {
        using namespace std::chrono_literals;
        std::filesystem::create_directories(folder_);
        std::string users_text;
        for (const auto& [name, password] : users) {
            users_text += "    $sht(users=>" + name + ") = \"" + password + "\";\n";
        }
        std::random_device seed;
        std::uniform_int_distribution<int> ports(20000, 59999);
        for (int attempt = 0; attempt < 8 && !process_; ++attempt) {
            port_ = static_cast<std::uint16_t>(ports(seed));
            const auto run = folder_ / ("run-" + std::to_string(attempt));
            std::filesystem::create_directories(run);
            ctl_ = run / "ctl.sock";
            std::string cfg = slurp(kamailio_config_template);
            replace_all(cfg, "{{ADDRESS}}", "127.0.0.1:" + std::to_string(port_));
            replace_all(cfg, "{{CTL}}", ctl_.string());
            replace_all(cfg, "{{USERS}}", users_text);
            replace_all(cfg, "{{PORT}}", std::to_string(port_));
            // The presence tables, as text files of its own.
            const auto db = run / "db";
            std::filesystem::copy(kamailio_text_tables, db, std::filesystem::copy_options::recursive);
            replace_all(cfg, "{{DB}}", db.string());
            const auto cfg_file = run / "kamailio.cfg";
            write_text(cfg_file, cfg);
            log_ = run / "kamailio.log";
            ProcessSpec spec;
            spec.program = "/usr/sbin/kamailio";
            spec.args = {"-f", cfg_file.string(), "-DD", "-E", "-Y", run.string(), "-P", (run / "pid").string(),
                         "-m", "32", "-M", "8", "-w", run.string()};
            spec.working_dir = run;
            spec.output_file = log_;
            auto p = spawn_process(spec);
            if (!p) {
                ADD_FAILURE() << "kamailio did not start: " << p.error().message();
                return;
            }
            // Up once its control socket answers; a lost port ends it early.
            bool ended = false;
            const bool up = eventually(
                [&] {
                    if (p->try_wait().value_or(true)) {
                        ended = true;
                        return true;
                    }
                    return rpc_ok("core.uptime");
                },
                20s);
            if (up && !ended) {
                process_ = std::move(*p);
                return;
            }
            if (!ended) {
                (void)p->kill();
            }
            (void)p->wait();
            if (slurp(log_).find("Address already in use") == std::string::npos) {
                ADD_FAILURE() << "kamailio did not come up:\n" << slurp(log_);
                return;
            }
        }
    }
    Kamailio(const Kamailio&) = delete;
    Kamailio& operator=(const Kamailio&) = delete;
    ~Kamailio() { stop(); }

    [[nodiscard]] bool started() const { return process_.has_value(); }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    // "127.0.0.1:port": the domain of the accounts it serves.
    [[nodiscard]] std::string domain() const { return "127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] std::string aor(std::string_view user) const { return "sip:" + std::string(user) + "@" + domain(); }
    [[nodiscard]] std::string log() const { return slurp(log_); }

    // The output of one RPC through kamcmd, bounded in time.
    [[nodiscard]] std::optional<std::string> rpc(const std::string& command) const {
        using namespace std::chrono_literals;
        const auto out = folder_ / "kamcmd.out";
        std::error_code ec;
        std::filesystem::remove(out, ec);
        ProcessSpec spec;
        spec.program = "/usr/sbin/kamcmd";
        spec.args = {"-s", "unix:" + ctl_.string(), command};
        spec.output_file = out;
        auto p = spawn_process(spec);
        if (!p) return std::nullopt;
        if (!eventually([&] { return p->try_wait().value_or(true); }, 10s)) (void)p->kill();
        (void)p->wait();
        if (p->exit_status() != 0) return std::nullopt;
        return slurp(out);
    }

    // The contacts in the location table, as `ul.dump` lists them.
    [[nodiscard]] std::size_t contacts() const {
        const std::string dump = rpc("ul.dump").value_or("");
        std::size_t n = 0;
        for (auto at = dump.find("Address:"); at != std::string::npos; at = dump.find("Address:", at + 1)) ++n;
        return n;
    }

    void stop() {
        using namespace std::chrono_literals;
        if (!process_) return;
        // SIGTERM lets the main process end its children; SIGKILL only if it hangs.
        ::kill(process_->pid(), SIGTERM);
        if (!eventually([&] { return process_->try_wait().value_or(true); }, 10s)) (void)process_->kill();
        (void)process_->wait();
        process_.reset();
    }

private:
    static void replace_all(std::string& text, const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    static void write_text(const std::filesystem::path& p, const std::string& text) {
        std::FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr) << p;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    [[nodiscard]] bool rpc_ok(const std::string& command) const {
        std::error_code ec;
        return std::filesystem::exists(ctl_, ec) && rpc(command).has_value();
    }

    std::filesystem::path folder_;
    std::filesystem::path ctl_;
    std::filesystem::path log_;
    std::uint16_t port_ = 0;
    std::optional<Process> process_;
};

}  // namespace solvani
