#pragma once

// The account records: one SIP account's configuration, the stored entry
// around it, the account list of accounts.json, their checks and the forms
// exchanged with the page (the get_accounts reply).
// Passwords are never part of these records; they live in the credential store.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "account/config_error.hpp"
#include "json/json_record.hpp"

namespace solvani {

inline constexpr std::size_t account_limit = 8;
inline constexpr std::uint32_t default_regint = 300;
// The entry that provisioning manages. Drawn identifiers are 8 hex digits, so
// a user's own account never gets it.
inline constexpr std::string_view provisioned_account_id = "portale";

enum class Transport { Udp, Tcp, Tls };
enum class SrtpMode { Off, Optional, Mandatory };

// "Udp", "Tcp", "Tls": the transport as the support data shows it.
[[nodiscard]] std::string_view transport_display_name(Transport t);

struct AccountConfig {
    std::string display_name;
    std::string username;
    std::optional<std::string> auth_user;
    std::string domain;
    Transport transport = Transport::Udp;
    std::optional<std::string> outbound_proxy;
    std::uint32_t regint = default_regint;
    SrtpMode srtp = SrtpMode::Off;
    bool pbx = false;

    bool operator==(const AccountConfig&) const = default;
};

// One stored account; its configuration's keys stand beside its own in JSON.
struct AccountEntry {
    std::string id;
    std::string label;
    bool enabled = true;
    bool managed = false;
    AccountConfig config;

    bool operator==(const AccountEntry&) const = default;
};

// The document of accounts.json (and the backup's accounts member).
struct Accounts {
    std::vector<AccountEntry> list;
    std::optional<std::string> default_id;  // JSON key "default"

    bool operator==(const Accounts&) const = default;
};

// One element of the get_accounts reply.
struct AccountItem {
    AccountEntry entry;
    std::string name;
    std::string aor;
    bool has_password = false;
    bool is_default = false;
};

// The get_accounts reply.
struct AccountsReply {
    std::vector<AccountItem> accounts;
    std::optional<std::string> default_id;  // JSON key "default"
    std::uint32_t max = static_cast<std::uint32_t>(account_limit);
};

template <>
struct EnumNames<Transport> {
    static constexpr std::string_view name = "Transport";
    static constexpr std::array<std::string_view, 3> names{"udp", "tcp", "tls"};
};

template <>
struct EnumNames<SrtpMode> {
    static constexpr std::string_view name = "SrtpMode";
    static constexpr std::array<std::string_view, 3> names{"off", "optional", "mandatory"};
};

template <>
struct RecordTraits<AccountConfig> {
    static constexpr std::string_view name = "AccountConfig";
    static constexpr std::size_t min_elements = 4;
    static constexpr auto fields = std::make_tuple(
        json_required("display_name", &AccountConfig::display_name),
        json_required("username", &AccountConfig::username),
        json_default("auth_user", &AccountConfig::auth_user),
        json_required("domain", &AccountConfig::domain),
        json_default("transport", &AccountConfig::transport),
        json_default("outbound_proxy", &AccountConfig::outbound_proxy),
        json_default("regint", &AccountConfig::regint),
        json_default("srtp", &AccountConfig::srtp),
        json_default("pbx", &AccountConfig::pbx));
};

template <>
struct RecordTraits<AccountEntry> {
    static constexpr std::string_view name = "AccountEntry";
    static constexpr std::size_t min_elements = 0;  // embeds fields: never read as an array
    static constexpr auto fields = std::make_tuple(
        json_required("id", &AccountEntry::id),
        json_default("label", &AccountEntry::label),
        json_default("enabled", &AccountEntry::enabled),
        json_default("managed", &AccountEntry::managed),
        json_embed(&AccountEntry::config));
};

template <>
struct RecordTraits<Accounts> {
    static constexpr std::string_view name = "Accounts";
    static constexpr std::size_t min_elements = 0;
    static constexpr auto fields = std::make_tuple(
        json_default("list", &Accounts::list),
        json_default("default", &Accounts::default_id));
};

template <>
struct RecordTraits<AccountItem> {
    static constexpr std::string_view name = "AccountItem";
    static constexpr std::size_t min_elements = 0;  // written only
    static constexpr auto fields = std::make_tuple(
        json_embed(&AccountItem::entry),
        json_required("name", &AccountItem::name),
        json_required("aor", &AccountItem::aor),
        json_required("has_password", &AccountItem::has_password),
        json_required("is_default", &AccountItem::is_default));
};

template <>
struct RecordTraits<AccountsReply> {
    static constexpr std::string_view name = "AccountsReply";
    static constexpr std::size_t min_elements = 3;  // written only
    static constexpr auto fields = std::make_tuple(
        json_required("accounts", &AccountsReply::accounts),
        json_required("default", &AccountsReply::default_id),
        json_required("max", &AccountsReply::max));
};

// Checks a text field the engine and the SIP URI will carry: not empty, and
// free of white space, control characters and " , ; < >.
[[nodiscard]] std::expected<void, ConfigError> check_account_field(std::string_view label, std::string_view value);
[[nodiscard]] std::expected<void, ConfigError> validate_account_config(const AccountConfig& config);
// The rules every written list obeys: at most 8 entries, non-empty unique ids,
// valid configurations, no account address twice (ASCII case ignored).
[[nodiscard]] std::expected<void, ConfigError> validate_accounts(const Accounts& accounts);

// The first of label, display name and user name that is not blank, trimmed.
[[nodiscard]] std::string account_name(const AccountEntry& entry);
// The account address "sip:user@domain", exactly as stored.
[[nodiscard]] std::string account_aor(const AccountConfig& config);
[[nodiscard]] bool account_config_eq(const AccountConfig& a, const AccountConfig& b);
// The stored default when it names an enabled entry, else the first enabled
// entry, else none.
[[nodiscard]] std::optional<std::string> effective_default(const Accounts& accounts);

[[nodiscard]] JsonResult<Accounts> accounts_from_json(std::string_view text);
[[nodiscard]] JsonResult<Accounts> accounts_from_value(const JsonValue& value);
[[nodiscard]] JsonResult<AccountConfig> account_config_from_json(std::string_view text);
[[nodiscard]] JsonResult<AccountConfig> account_config_from_value(const JsonValue& value);
// The indented form; `depth` is the nesting level at which the value stands
// (0 for accounts.json, deeper inside the backup document): every line after
// the first is indented by two more spaces per level.
[[nodiscard]] std::string accounts_to_json_pretty(const Accounts& accounts, std::size_t depth = 0);

// The compact get_accounts reply. `has_password` tells, per entry, whether the
// credential store holds its password; it is called once per entry in order.
[[nodiscard]] AccountsReply accounts_reply(const Accounts& accounts,
                                           const std::function<bool(const AccountEntry&)>& has_password);
[[nodiscard]] std::string accounts_reply_to_json(const Accounts& accounts,
                                                 const std::function<bool(const AccountEntry&)>& has_password);

}  // namespace solvani
