#pragma once

// The background refresh: an activated PC keeps its managed account and its
// colleagues' extensions in step with the portal without the user doing
// anything. A thread waits a moment after start-up, then looks once a period
// at provisioning.json and runs the refresh when it is due; the refresh
// records its own outcome in the state, so the loop looks at nothing else.
//
// The loop keeps no state but the first-pass mark and holds no lock between
// passes. Its clock and its waits are given to it, so that tests run it on
// their own time and the program ends it at exit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "portal/portal_context.hpp"
#include "portal/provisioning_records.hpp"

namespace solvani {

struct RefreshLoopTiming {
    std::chrono::milliseconds first_wait{5000};  // after start-up
    std::chrono::milliseconds period{60000};     // between passes, counted after a refresh ends
};

// Interval after a failed check, in seconds.
inline constexpr std::uint64_t prov_retry_secs = 300;

class RefreshLoopClock {
public:
    virtual ~RefreshLoopClock() = default;
    // Unix seconds; none while the clock stands before 1970.
    [[nodiscard]] virtual std::optional<std::uint64_t> now() = 0;
    // Waits that long; false when the loop is to end instead.
    [[nodiscard]] virtual bool wait(std::chrono::milliseconds span) = 0;
};

// The system's clock, with waits that end as soon as `stop` is requested.
class StoppableLoopClock final : public RefreshLoopClock {
public:
    explicit StoppableLoopClock(std::stop_token stop) : stop_(std::move(stop)) {}
    [[nodiscard]] std::optional<std::uint64_t> now() override;
    [[nodiscard]] bool wait(std::chrono::milliseconds span) override;

private:
    std::stop_token stop_;
};

// Whether a pass must refresh: always at the first pass after start-up and
// while no check has been recorded; otherwise once the interval (the retry
// interval after a failure, else the stored one with its floor) has run out
// since the last check. A last check in the future means the clock was set
// back: it is due, or refreshes would stop until the clock caught up. A
// clock before 1970 tells nothing, so it is not due then.
[[nodiscard]] bool prov_refresh_due(const ProvState& state, bool first_pass, std::optional<std::uint64_t> now);

// Runs until the clock's wait says to end: waits `first_wait`, then each
// pass loads the state at `state_path` (none: not activated, nothing to do),
// runs `refresh` when it is due, and waits `period`.
void provisioning_refresh_loop(const std::filesystem::path& state_path, const RefreshLoopTiming& timing,
                               RefreshLoopClock& clock, const std::function<void()>& refresh);

// The loop of the program: each due pass runs provisioning_refresh_body,
// whose outcome it leaves to the state.
void provisioning_refresh_loop(PortalContext& ctx, const RefreshLoopTiming& timing, RefreshLoopClock& clock);

}  // namespace solvani
