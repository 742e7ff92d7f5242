#pragma once

// The program as the headless tests drive it: solvani-headless with a data
// folder of its own and the stand-in engine, spoken to in JSON lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "account/account_store.hpp"
#include "headless_process.hpp"
#include "platform/atomic_file.hpp"
#include "test_support/engine_injection.hpp"
#include "test_support/environment.hpp"
#include "test_support/processes.hpp"
#include "test_support/temp_dir.hpp"

namespace solvani {

using Lines = std::vector<std::string>;

inline const std::string kStateEvent = R"({"event":"sip-event","payload":{"class":"engine","type":"STATE"}})";

inline AccountEntry account(std::string id, std::string label, std::string user, std::string domain, bool pbx = false) {
    AccountEntry e;
    e.id = std::move(id);
    e.label = std::move(label);
    e.config.username = std::move(user);
    e.config.domain = std::move(domain);
    e.config.pbx = pbx;
    return e;
}

inline Lines lines_of(const std::string& text) {
    Lines out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The request lines of the journal without their tokens.
inline Lines requests_in(const std::string& journal) {
    Lines out;
    for (auto line : lines_of(journal)) out.push_back(line.substr(0, line.rfind('\t')));
    return out;
}

inline Lines starting_with(const Lines& lines, std::string_view prefix) {
    Lines out;
    for (const auto& l : lines) {
        if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
}

// Every file below the folder whose bytes hold `text` (a secret must be in none).
inline Lines files_holding(const std::filesystem::path& folder, std::string_view text) {
    Lines out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        if (read_file(e.path()).value_or("").find(text) != std::string::npos) out.push_back(e.path().string());
    }
    return out;
}

// The program with a data folder of its own, started with the stand-in
// engine (and a scenario when given); files may be placed before the start.
class HeadlessPhone {
public:
    std::filesystem::path data() const { return dir_.path() / "data"; }
    std::filesystem::path engine_folder() const { return data() / "engine"; }

    void store_accounts(std::vector<AccountEntry> list) {
        std::filesystem::create_directories(data());
        SerialLock lock;
        ASSERT_TRUE(save_accounts(AccountsFile{data() / "accounts.json", data() / "account.json", lock},
                                  Accounts{std::move(list), std::nullopt}));
    }

    // The engine the host starts (the stand-in unless told).
    void use_engine(std::filesystem::path executable) { engine_ = std::move(executable); }

    // `host_args` are added to the host's command line.
    void start(std::string_view scenario = {}, std::vector<std::string> host_args = {}) {
        std::filesystem::create_directories(data());
        set_env("SOLVANI_BARESIP", engine_);
        if (!scenario.empty()) {
            ASSERT_TRUE(write_file_atomic(dir_.path() / "scenario.json", scenario));
            set_env("FAKE_ENGINE_SCENARIO", (dir_.path() / "scenario.json"));
        }
        host_args.insert(host_args.begin(), {"--data", data().string()});
        host_ = std::make_unique<HeadlessProcess>(std::move(host_args));
        unset_env("SOLVANI_BARESIP");
        unset_env("FAKE_ENGINE_SCENARIO");
        ASSERT_TRUE(await(kStateEvent));
    }

    // The reply line's value part: {"id":N,"ok":X} gives "ok X", "err" likewise.
    std::string call(std::string_view cmd, std::string_view args = "{}") { return reply(send(cmd, args)); }
    // The reply to request `id`, as call() gives it.
    std::string reply(int id, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto line = host_->reply(id, timeout);
        if (!line) return "(no reply)";
        const std::string head = R"({"id":)" + std::to_string(id) + ",";
        std::string rest = line->substr(head.size(), line->size() - head.size() - 1);
        if (rest.starts_with(R"("ok":)")) return "ok " + rest.substr(5);
        if (rest.starts_with(R"("err":)")) return "err " + rest.substr(6);
        return rest;
    }

    // Whether the output has shown `line` (`times` times), waiting for it
    // when not yet.
    bool await(const std::string& line, std::size_t times = 1) {
        std::size_t seen = static_cast<std::size_t>(std::ranges::count(host_->seen(), line));
        while (seen < times) {
            auto next = host_->next_line();
            if (!next) return false;
            if (*next == line) ++seen;
        }
        return true;
    }
    // The first line from here on that starts with `prefix`; the lines before
    // it stay in output().
    std::optional<std::string> await_prefix(const std::string& prefix) { return host_->line_starting(prefix); }
    const Lines& output() const { return host_->seen(); }
    // Sends a request without waiting for its reply; its id.
    int send(std::string_view cmd, std::string_view args = "{}") {
        const int id = ++next_id_;
        host_->send(fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, cmd, args));
        return id;
    }
    HeadlessProcess& host() { return *host_; }
    // Queues the answer of the next open or save dialog: a JSON text (a
    // quoted path, or null for a cancelled dialog). True once the host took it.
    bool answer_dialog(std::string_view answer_json) {
        const int id = ++next_id_;
        host_->send(fmt::format(R"({{"id":{},"harness":"dialog","answer":{}}})", id, answer_json));
        return reply(id) == "ok null";
    }

    std::string journal() const { return read_file(engine_folder() / "fake-engine.journal").value_or(""); }
    Lines requests() const { return requests_in(journal()); }
    bool journal_has(std::string_view line) const {
        return eventually([&] { return std::ranges::count(requests(), line) > 0; });
    }
    std::string inject(std::string_view line) const { return inject_engine_line(engine_folder(), line); }
    std::vector<std::string> inject(const std::vector<std::string>& lines) const {
        return inject_engine_lines(engine_folder(), lines);
    }

private:
    TempDir dir_;
    std::unique_ptr<HeadlessProcess> host_;
    std::filesystem::path engine_ = SOLVANI_FAKE_ENGINE;
    int next_id_ = 0;
};

}  // namespace solvani
