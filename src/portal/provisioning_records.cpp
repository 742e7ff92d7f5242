/*
 * Converts the provisioning records to and from JSON, reads and writes the state file, and derives
 * the page's status and the check times from a ProvState.
 */
#include "portal/provisioning_records.hpp"

#include <algorithm>
#include <limits>

#include "platform/atomic_file.hpp"

namespace solvani {

JsonResult<ProvState> prov_state_from_json(std::string_view text) { return from_json_text<ProvState>(text); }

JsonResult<ProvConfig> prov_config_from_value(const JsonValue& value) { return from_json_value<ProvConfig>(value); }

std::string provisioning_status_to_json(const ProvStatus& status) { return to_json_compact(status); }

std::optional<ProvState> load_prov_state(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    auto state = prov_state_from_json(*text);
    if (!state) return std::nullopt;
    return std::move(*state);
}

std::expected<void, std::error_code> save_prov_state(const std::filesystem::path& path, const ProvState& state) {
    return write_file_atomic(path, to_json_indented(state));
}

ProvStatus prov_status_of(const std::optional<ProvState>& state) {
    // Without a state the defaults go out as they are, with managed false; default_server is left
    // empty in both cases.
    ProvStatus status;
    if (!state) return status;
    status.managed = true;
    status.tenant = state->tenant;
    status.server = state->server;
    status.last_check = state->last_check;
    status.last_error = state->last_error;
    return status;
}

std::uint64_t prov_refresh_to_store(std::optional<std::uint64_t> asked) {
    if (!asked) return prov_default_refresh_secs;
    // Asking for 60 stores 300, asking for 7200 stores 7200, and asking for nothing stores 3600.
    return std::max(*asked, prov_min_refresh_secs);
}

std::uint64_t prov_refresh_interval(const ProvState& state) {
    // Applied again on reading, as a file without refresh_secs yields 0, which counts as 300 here.
    return std::max(state.refresh_secs, prov_min_refresh_secs);
}

std::uint64_t prov_next_check_at(const ProvState& state) {
    const std::uint64_t from = state.last_check.value_or(state.activated_at);
    const std::uint64_t interval = prov_refresh_interval(state);
    // Tested by subtraction, since the sum itself could wrap: with from at 2^64 - 100 only 99
    // seconds remain, so an interval of 300 gives the maximum.
    if (interval > std::numeric_limits<std::uint64_t>::max() - from) return std::numeric_limits<std::uint64_t>::max();
    return from + interval;
}

}  // namespace solvani
