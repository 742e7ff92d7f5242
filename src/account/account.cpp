/*
 * Holds the rules for SIP accounts and the forms in which they are read and shown. Validation goes
 * from single fields to one account and then to the whole list, stopping at the first error, whose
 * text is ready for the user. The reply side derives each account's name, address and default mark
 * from the stored entries. Reading from JSON does not run the validation: that is a separate call.
 */
#include "account/account.hpp"

#include <fmt/format.h>

#include "text/ascii_case.hpp"
#include "text/engine_value.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

// Characters with a meaning of their own in SIP addresses and their parameters.
bool is_forbidden_ascii(char32_t c) { return c == U'"' || c == U',' || c == U';' || c == U'<' || c == U'>'; }

// Absent and empty count alike, so an optional field left empty skips the check that would call it
// mandatory.
bool is_blank(const std::optional<std::string>& v) { return !v || v->empty(); }

}  // namespace

std::string_view transport_display_name(Transport t) {
    switch (t) {
        case Transport::Udp: return "Udp";
        case Transport::Tcp: return "Tcp";
        case Transport::Tls: return "Tls";
    }
    // Reached only by a value outside the enumeration.
    return "Udp";
}

std::expected<void, ConfigError> check_account_field(std::string_view label, std::string_view value) {
    if (value.empty()) return std::unexpected(ConfigError::message(fmt::format("Il campo «{}» è obbligatorio", label)));
    for (std::size_t pos = 0; pos < value.size();) {
        // The start of the character is kept because utf8_next moves pos past it; the error then
        // quotes all its bytes, not just the first.
        const std::size_t at = pos;
        const char32_t c = utf8_next(value, pos);
        // Tested before the control characters, since tabs and line breaks are both: they are
        // reported as «spazio» instead of being put raw into the message.
        if (is_unicode_white_space(c)) {
            return std::unexpected(
                ConfigError::message(fmt::format("Il campo «{}» contiene un carattere non ammesso: «spazio»", label)));
        }
        if (is_control_character(c) || is_forbidden_ascii(c)) {
            return std::unexpected(ConfigError::message(fmt::format("Il campo «{}» contiene un carattere non ammesso: «{}»",
                                                                    label, value.substr(at, pos - at))));
        }
    }
    return {};
}

std::expected<void, ConfigError> validate_account_config(const AccountConfig& config) {
    if (auto r = check_account_field("Utente", config.username); !r) return r;
    if (auto r = check_account_field("Dominio", config.domain); !r) return r;
    if (!is_blank(config.auth_user)) {
        if (auto r = check_account_field("Utente di autenticazione", *config.auth_user); !r) return r;
    }
    if (!is_blank(config.outbound_proxy)) {
        if (auto r = check_account_field("Outbound proxy", *config.outbound_proxy); !r) return r;
    }
    // Checked last, once the single fields are known to be well formed; SRTP in any mode other
    // than Off is refused over UDP and TCP.
    if (config.srtp != SrtpMode::Off && config.transport != Transport::Tls) {
        return std::unexpected(ConfigError::message("La cifratura audio (SRTP) richiede il trasporto TLS"));
    }
    return {};
}

std::expected<void, ConfigError> validate_accounts(const Accounts& accounts) {
    const auto& list = accounts.list;
    // The limit comes first, which also bounds the pairwise comparisons below.
    if (list.size() > account_limit) {
        return std::unexpected(ConfigError::message(fmt::format("Al massimo {} account", account_limit)));
    }
    std::vector<std::string> aors;
    aors.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const AccountEntry& entry = list[i];
        if (auto r = validate_account_config(entry.config); !r) return r;
        // An empty id starts out as taken, so it skips the search and gets the same error as a
        // duplicate.
        bool id_taken = entry.id.empty();
        for (std::size_t j = 0; j < i && !id_taken; ++j) id_taken = list[j].id == entry.id;
        if (id_taken) return std::unexpected(ConfigError::message("Identificativo dell'account non valido"));
        std::string aor = account_aor(entry.config);
        // aors[j] belongs to list[j], as each entry that passes adds its own address. Case is
        // ignored over the whole address: "sip:Anna@pbx" clashes with "sip:anna@PBX". Disabled
        // accounts count too, and the error names the earlier one.
        for (std::size_t j = 0; j < i; ++j) {
            if (equal_ignoring_ascii_case(aors[j], aor)) {
                return std::unexpected(ConfigError::message(
                    fmt::format("L'account {} è già configurato («{}»)", aor, account_name(list[j]))));
            }
        }
        aors.push_back(std::move(aor));
    }
    return {};
}

std::string account_name(const AccountEntry& entry) {
    // The first candidate with something left after trimming wins: a label of spaces only gives
    // way to the display name, then to the username. The result is empty if all three are blank.
    for (std::string_view candidate : {std::string_view(entry.label), std::string_view(entry.config.display_name),
                                       std::string_view(entry.config.username)}) {
        const auto trimmed = trim_white_space(candidate);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return {};
}

std::string account_aor(const AccountConfig& config) { return fmt::format("sip:{}@{}", config.username, config.domain); }

bool account_config_eq(const AccountConfig& a, const AccountConfig& b) { return a == b; }

// The account in use as default, which may differ from the stored choice: with a disabled and
// chosen, b and c enabled, the answer is b, the first enabled in list order. The stored default_id
// is not changed. Nothing when no account is enabled.
std::optional<std::string> effective_default(const Accounts& accounts) {
    if (accounts.default_id) {
        for (const auto& e : accounts.list) {
            if (e.id == *accounts.default_id && e.enabled) return e.id;
        }
    }
    for (const auto& e : accounts.list) {
        if (e.enabled) return e.id;
    }
    return std::nullopt;
}

JsonResult<Accounts> accounts_from_json(std::string_view text) { return from_json_text<Accounts>(text); }

JsonResult<Accounts> accounts_from_value(const JsonValue& value) { return from_json_value<Accounts>(value); }

JsonResult<AccountConfig> account_config_from_json(std::string_view text) { return from_json_text<AccountConfig>(text); }

JsonResult<AccountConfig> account_config_from_value(const JsonValue& value) {
    return from_json_value<AccountConfig>(value);
}

// Adds two spaces per depth after each line break, so the text can be set inside an outer
// document. The first line gets no indent, as it continues the line where the caller places it.
std::string accounts_to_json_pretty(const Accounts& accounts, std::size_t depth) {
    std::string text = to_json_indented(accounts);
    if (depth == 0) return text;
    // The writer escapes line breaks inside strings, so every raw one starts a line.
    const std::string indent(2 * depth, ' ');
    std::string out;
    // Room for the added indent is only an estimate; the string still grows if needed.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') out += indent;
    }
    return out;
}

AccountsReply accounts_reply(const Accounts& accounts, const std::function<bool(const AccountEntry&)>& has_password) {
    AccountsReply reply;
    // Worked out once for the whole list, so at most one id is marked as default, and none when
    // every account is disabled.
    reply.default_id = effective_default(accounts);
    reply.accounts.reserve(accounts.list.size());
    for (const auto& entry : accounts.list) {
        // The password itself stays out of what is added here: the callback tells only whether
        // there is one, and is asked once for each entry, disabled ones included.
        reply.accounts.push_back(AccountItem{
            .entry = entry,
            .name = account_name(entry),
            .aor = account_aor(entry.config),
            .has_password = has_password(entry),
            .is_default = reply.default_id && *reply.default_id == entry.id,
        });
    }
    return reply;
}

std::string accounts_reply_to_json(const Accounts& accounts,
                                   const std::function<bool(const AccountEntry&)>& has_password) {
    return to_json_compact(accounts_reply(accounts, has_password));
}

}  // namespace solvani
