#pragma once

// The program as solvani-headless with the stand-in engine, for the tests of
// one area through the host: a data folder of its own, files placed before
// the start, page commands, the output lines and the engine's journal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "account/account_store.hpp"
#include "headless_process.hpp"
#include "platform/atomic_file.hpp"
#include "test_support/engine_injection.hpp"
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

// The program with a data folder of its own, started with the stand-in
// engine (and a scenario when given); files may be placed before the start.
class PhoneHost {
public:
    std::filesystem::path data() const { return dir_.path() / "data"; }
    std::filesystem::path engine_folder() const { return data() / "engine"; }

    void store_accounts(std::vector<AccountEntry> list) {
        std::filesystem::create_directories(data());
        SerialLock lock;
        ASSERT_TRUE(save_accounts(AccountsFile{data() / "accounts.json", data() / "account.json", lock},
                                  Accounts{std::move(list), std::nullopt}));
    }

    // `extra` follows --data on the host's command line.
    void start(std::string_view scenario = {}, const std::vector<std::string>& extra = {}) {
        std::filesystem::create_directories(data());
        ::setenv("SOLVANI_BARESIP", SOLVANI_FAKE_ENGINE, 1);
        if (!scenario.empty()) {
            ASSERT_TRUE(write_file_atomic(dir_.path() / "scenario.json", scenario));
            ::setenv("FAKE_ENGINE_SCENARIO", (dir_.path() / "scenario.json").c_str(), 1);
        }
        std::vector<std::string> args{"--data", data().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        host_ = std::make_unique<HeadlessProcess>(std::move(args));
        ::unsetenv("SOLVANI_BARESIP");
        ::unsetenv("FAKE_ENGINE_SCENARIO");
        ASSERT_TRUE(await(kStateEvent));
    }

    // The reply line's value part: {"id":N,"ok":X} gives "ok X", "err" likewise.
    std::string call(std::string_view cmd, std::string_view args = "{}") {
        const int id = ++next_id_;
        host_->send(fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, cmd, args));
        auto line = host_->reply(id);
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
    const Lines& output() const { return host_->seen(); }

    std::string journal() const { return read_file(engine_folder() / "fake-engine.journal").value_or(""); }
    Lines requests() const { return requests_in(journal()); }
    bool journal_has(std::string_view line) const {
        return eventually([&] { return std::ranges::count(requests(), line) > 0; });
    }
    std::string inject(std::string_view line) const { return inject_engine_line(engine_folder(), line); }

private:
    TempDir dir_;
    std::unique_ptr<HeadlessProcess> host_;
    int next_id_ = 0;
};


// Every file below the folder whose bytes hold `text`.
inline Lines files_holding(const std::filesystem::path& folder, std::string_view text) {
    Lines out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        if (read_file(e.path()).value_or("").find(text) != std::string::npos) out.push_back(e.path().string());
    }
    return out;
}

}  // namespace solvani
