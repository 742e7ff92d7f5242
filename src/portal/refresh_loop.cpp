/*
 * Calls the refresh periodically while the PC is activated, until the clock's wait reports a stop.
 * Each pass loads the state file anew, so activations and deactivations made meanwhile are
 * noticed.
 */
#include "portal/refresh_loop.hpp"

#include <condition_variable>
#include <mutex>

#include "portal/provisioning.hpp"

namespace solvani {

std::optional<std::uint64_t> StoppableLoopClock::now() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A system time before 1970 would become a huge number in the unsigned cast.
    if (secs < 0) return std::nullopt;
    return static_cast<std::uint64_t>(secs);
}

bool StoppableLoopClock::wait(std::chrono::milliseconds span) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    (void)woken.wait_for(lock, stop_, span, [] { return false; });
    return !stop_.stop_requested();
}

bool prov_refresh_due(const ProvState& state, bool first_pass, std::optional<std::uint64_t> now) {
    if (first_pass || !state.last_check) return true;
    if (!now) return false;
    // A last check in the future, as after the clock was set back, is due at once; the subtraction
    // below would wrap.
    if (*state.last_check > *now) return true;
    const std::uint64_t interval = state.last_error ? prov_retry_secs : prov_refresh_interval(state);
    return *now - *state.last_check >= interval;
}

void provisioning_refresh_loop(const std::filesystem::path& state_path, const RefreshLoopTiming& timing,
                               RefreshLoopClock& clock, const std::function<void()>& refresh) {
    if (!clock.wait(timing.first_wait)) return;
    for (bool first_pass = true;; first_pass = false) {
        if (auto state = load_prov_state(state_path); state && prov_refresh_due(*state, first_pass, clock.now())) {
            refresh();
        }
        if (!clock.wait(timing.period)) return;
    }
}

void provisioning_refresh_loop(PortalContext& ctx, const RefreshLoopTiming& timing, RefreshLoopClock& clock) {
    // The result can be dropped because the refresh records its failures in the state.
    provisioning_refresh_loop(ctx.state_path(), timing, clock, [&ctx] { (void)provisioning_refresh_body(ctx); });
}

}  // namespace solvani
