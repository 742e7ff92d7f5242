#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"
#include "scenario.hpp"

namespace solvani::fake_engine {

// An event to send `after_ms` after the previous one. A call's progress step
// carries the call's serial: it is dropped when that call has ended meanwhile.
struct TimedEvent {
    std::uint32_t after_ms = 0;
    JsonValue event;
    std::uint64_t call_serial = 0;  // 0: unconditional
};

struct Outcome {
    bool ok = true;
    std::string data;
    std::vector<TimedEvent> events;      // sent after the reply, in order
    std::vector<std::string> log_lines;  // printed to the engine's log
    bool quit = false;
};

// The engine's telephony state: accounts, calls, watches, volume. Knows
// nothing of sockets; the server feeds it commands and sends what it returns.
class Simulator {
public:
    Simulator(Scenario scenario, std::filesystem::path folder, std::uint32_t volume,
              std::vector<std::string> account_lines);

    // Registration events for the accounts of the accounts file, sent after authentication.
    [[nodiscard]] std::vector<TimedEvent> startup_events() const;

    [[nodiscard]] Outcome handle(std::string_view command, const std::optional<std::string>& params);

    // Called when a scheduled call step is due: applies it to the call and
    // says whether the event still stands (the call may have ended).
    [[nodiscard]] bool apply_step(const TimedEvent& step);

    // Injected call events become calls the commands can act on.
    void observe_injected(const JsonValue& event);

private:
    struct Call {
        std::string id;
        std::string aor;
        std::string peer_uri;
        std::string peer_name;
        std::string direction;
        bool established = false;
        bool held = false;
        bool muted = false;
        std::uint64_t serial = 0;
    };

    // One per command of the engine's command table (handle() looks them up).
    Outcome audio_device(const std::string& params);
    Outcome version(const std::string& params);
    Outcome add_account(const std::string& params);
    Outcome delete_account(const std::string& params);
    Outcome delete_all_accounts(const std::string& params);
    Outcome watch(const std::string& params);
    Outcome unwatch(const std::string& params);
    Outcome hold_music_file(const std::string& params);
    Outcome set_volume(const std::string& params);
    Outcome devices(const std::string& params);
    Outcome hold(const std::string& params);
    Outcome mute(const std::string& params);
    Outcome dtmf(const std::string& params);
    Outcome blind_transfer(const std::string& params);
    Outcome attended_transfer(const std::string& params);
    Outcome deflect(const std::string& params);
    Outcome dial_from(const std::string& params);
    Outcome dial_first(const std::string& params);
    Outcome accept(const std::string& params);
    Outcome hangup(const std::string& params);
    Outcome quit(const std::string& params);

    Outcome switch_call(const std::string& params, bool Call::*flag);
    static Outcome no_call(std::string_view id);
    [[nodiscard]] JsonValue call_event(const Call& call, std::string_view type, std::string_view param) const;
    [[nodiscard]] std::vector<TimedEvent> register_events(const std::string& line) const;
    [[nodiscard]] const std::string* find_account(std::string_view aor) const;
    Outcome dial(const std::string& aor, const std::string& target);
    Outcome close_call(const std::string& id, std::string_view param);
    Call* find_call(std::string_view id);

    Scenario scenario_;
    std::filesystem::path folder_;
    std::uint32_t volume_;
    std::map<std::string, std::string> accounts_;  // address -> account line
    std::map<std::string, Call> calls_;
    std::set<std::string> watched_;
    std::uint64_t next_call_ = 1;
    std::uint64_t next_serial_ = 1;
};

// The address "sip:user@domain" of an account line, or empty when it has none.
[[nodiscard]] std::string account_address(std::string_view line);

// The journal's form of a request: "command params", secrets replaced by ***.
[[nodiscard]] std::string journal_line(std::string_view command, const std::optional<std::string>& params);

}  // namespace solvani::fake_engine
