#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "account/account.hpp"
#include "json/json_record.hpp"

namespace solvani {

// provisioning.json: this PC's activation with the provisioning portal.
struct ProvState {
    std::string server;
    std::string tenant;
    std::optional<std::string> etag;
    std::uint64_t activated_at = 0;
    std::optional<std::uint64_t> last_check;
    std::optional<std::string> last_error;
    std::uint64_t refresh_secs = 0;
};

struct Tenant {
    std::string name;
};

// A colleague's extension from the portal's configuration.
struct Extension {
    std::string name;
    std::string number;
    std::string department;
};

// The SIP account the portal manages: its password beside the
// configuration's keys in one object.
struct ProvAccount {
    std::optional<std::string> password;
    AccountConfig config;
};

// The portal's configuration document.
struct ProvConfig {
    Tenant tenant;
    ProvAccount account;
    std::vector<Extension> extensions;
    std::optional<std::uint64_t> refresh_secs;
};

// Reply of provisioning_status.
struct ProvStatus {
    bool managed = false;
    std::string tenant;
    std::string server;
    std::optional<std::uint64_t> last_check;
    std::optional<std::string> last_error;
    std::optional<std::string> default_server;  // the program has no built-in portal
};

template <>
struct RecordTraits<ProvState> {
    static constexpr std::string_view name = "ProvState";
    static constexpr std::size_t min_elements = 1;
    static constexpr auto fields = std::make_tuple(
        json_required("server", &ProvState::server), json_default("tenant", &ProvState::tenant),
        json_default("etag", &ProvState::etag), json_default("activated_at", &ProvState::activated_at),
        json_default("last_check", &ProvState::last_check), json_default("last_error", &ProvState::last_error),
        json_default("refresh_secs", &ProvState::refresh_secs));
};

template <>
struct RecordTraits<Tenant> {
    static constexpr std::string_view name = "Tenant";
    static constexpr std::size_t min_elements = 0;
    static constexpr auto fields = std::make_tuple(json_default("name", &Tenant::name));
};

template <>
struct RecordTraits<Extension> {
    static constexpr std::string_view name = "Extension";
    static constexpr std::size_t min_elements = 2;
    static constexpr auto fields =
        std::make_tuple(json_required("name", &Extension::name), json_required("number", &Extension::number),
                        json_default("department", &Extension::department));
};

template <>
struct RecordTraits<ProvAccount> {
    static constexpr std::string_view name = "ProvAccount";
    static constexpr std::size_t min_elements = 0;  // embeds fields: only an object
    static constexpr auto fields =
        std::make_tuple(json_default("password", &ProvAccount::password), json_embed(&ProvAccount::config));
};

template <>
struct RecordTraits<ProvConfig> {
    static constexpr std::string_view name = "ProvConfig";
    static constexpr std::size_t min_elements = 2;
    static constexpr auto fields = std::make_tuple(
        json_default("tenant", &ProvConfig::tenant), json_required("account", &ProvConfig::account),
        json_default("extensions", &ProvConfig::extensions), json_default("refresh_secs", &ProvConfig::refresh_secs));
};

template <>
struct RecordTraits<ProvStatus> {
    static constexpr std::string_view name = "ProvStatus";
    static constexpr std::size_t min_elements = 6;
    static constexpr auto fields = std::make_tuple(
        json_required("managed", &ProvStatus::managed), json_required("tenant", &ProvStatus::tenant),
        json_required("server", &ProvStatus::server), json_required("last_check", &ProvStatus::last_check),
        json_required("last_error", &ProvStatus::last_error),
        json_required("default_server", &ProvStatus::default_server));
};

[[nodiscard]] JsonResult<ProvState> prov_state_from_json(std::string_view text);
// The configuration document from the portal's parsed reply (a key the
// reply repeats counts with its later value).
[[nodiscard]] JsonResult<ProvConfig> prov_config_from_value(const JsonValue& value);
[[nodiscard]] std::string provisioning_status_to_json(const ProvStatus& status);

// provisioning.json as read at each use: missing, unreadable or not a
// ProvState means the PC is not activated (nullopt), never an error.
[[nodiscard]] std::optional<ProvState> load_prov_state(const std::filesystem::path& path);
// Rewrites provisioning.json whole (atomically), all seven keys indented.
[[nodiscard]] std::expected<void, std::error_code> save_prov_state(const std::filesystem::path& path,
                                                                   const ProvState& state);
[[nodiscard]] ProvStatus prov_status_of(const std::optional<ProvState>& state);

// Check intervals, in seconds.
inline constexpr std::uint64_t prov_min_refresh_secs = 300;
inline constexpr std::uint64_t prov_default_refresh_secs = 3600;

// What to store for the interval a configuration asks for: raised to the
// minimum, or the default when it asks for none.
[[nodiscard]] std::uint64_t prov_refresh_to_store(std::optional<std::uint64_t> asked);
// The interval in use: a stored value below the minimum counts as the minimum.
[[nodiscard]] std::uint64_t prov_refresh_interval(const ProvState& state);
// Unix time of the next configuration check: the last check (or the
// activation) plus the interval, saturating instead of wrapping for values
// near 2^64 in a hand-edited file.
[[nodiscard]] std::uint64_t prov_next_check_at(const ProvState& state);

}  // namespace solvani
