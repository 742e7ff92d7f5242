/*
 * Holds the stored Outlook state and the wider status reply, and describes each to the JSON layer
 * with a RecordTraits table that ties keys to members. The state goes both ways, parsed on load
 * and written whole on save, while the status is only turned into text. Both structs have the same
 * three optional fields, but nothing here copies one into the other.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "json/json_record.hpp"

namespace solvani {

// outlook.json: the address book's Outlook links.
struct OutlookState {
    // An empty optional means nothing is recorded, which stays distinct from an empty string here
    // and from 0 in the two numbers below.
    std::optional<std::string> m365_account;
    std::optional<std::uint64_t> m365_synced;
    std::optional<std::uint64_t> classic_synced;
};

// Reply of the Outlook status query.
struct OutlookStatus {
    std::optional<std::string> m365_account;
    std::optional<std::uint64_t> m365_synced;
    std::optional<std::uint64_t> classic_synced;
    bool m365_available = false;
    // Starts true, unlike m365_available, so a status left unfilled reports classic as available.
    bool classic_available = true;
    std::uint64_t m365_count = 0;
    std::uint64_t classic_count = 0;
};

// Members can be renamed freely, but a changed key no longer matches the files already written.
template <>
struct RecordTraits<OutlookState> {
    static constexpr std::string_view name = "OutlookState";
    static constexpr std::size_t min_elements = 3;
    static constexpr auto fields = std::make_tuple(json_default("m365_account", &OutlookState::m365_account),
                                                   json_default("m365_synced", &OutlookState::m365_synced),
                                                   json_default("classic_synced", &OutlookState::classic_synced));
};

template <>
struct RecordTraits<OutlookStatus> {
    static constexpr std::string_view name = "OutlookStatus";
    static constexpr std::size_t min_elements = 7;
    // A member left out of this tuple does not reach the reply; min_elements equals the number of
    // entries.
    static constexpr auto fields = std::make_tuple(
        json_required("m365_account", &OutlookStatus::m365_account),
        json_required("m365_synced", &OutlookStatus::m365_synced),
        json_required("classic_synced", &OutlookStatus::classic_synced),
        json_required("m365_available", &OutlookStatus::m365_available),
        json_required("classic_available", &OutlookStatus::classic_available),
        json_required("m365_count", &OutlookStatus::m365_count),
        json_required("classic_count", &OutlookStatus::classic_count));
};

[[nodiscard]] JsonResult<OutlookState> outlook_state_from_json(std::string_view text);
[[nodiscard]] std::string outlook_status_to_json(const OutlookStatus& status);

inline constexpr std::string_view outlook_file = "outlook.json";

// outlook.json as read at each use: a missing, unreadable or invalid file
// gives every field absent.
[[nodiscard]] OutlookState load_outlook_state(const std::filesystem::path& path);
// Rewrites outlook.json whole (atomically); the folder is not created.
[[nodiscard]] std::expected<void, std::error_code> save_outlook_state(const std::filesystem::path& path,
                                                                      const OutlookState& state);

}  // namespace solvani
