/*
 * Turns stored accounts into engine account lines and brings the running engine into step, for one
 * account after a change or for the whole list. Both paths drop the watches first, then the
 * engine's accounts, then their registrations, and only then add. Both add through
 * engine_add_account_checked and record a failure in the registrations map. That map is keyed by
 * the lower-case address, so code that records or erases must build the key the same way.
 */
#include "telephony/account_registration.hpp"

#include <fmt/format.h>

#include "account/account_store.hpp"
#include "engine/engine_commands.hpp"
#include "json/json_record.hpp"
#include "telephony/ext_watches.hpp"
#include "text/ascii_case.hpp"
#include "text/engine_value.hpp"
#include "text/white_space.hpp"

namespace solvani {

namespace {

// Indexed by the enumerator's number, so the names must stand in the order of Transport.
std::string_view transport_name(Transport t) { return EnumNames<Transport>::names[static_cast<std::size_t>(t)]; }

bool is_set(const std::optional<std::string>& v) { return v && !v->empty(); }

void record_failure(TelephonyContext& ctx, const AccountConfig& config, const std::string& text) {
    ctx.registrations.with([&](Registrations& m) {
        m[ascii_lower(account_aor(config))] = JsonValue{{"type", "REGISTER_FAIL"}, {"param", text}};
    });
}

}  // namespace

std::expected<std::string, std::string> engine_account_line(const AccountConfig& config) {
    if (auto valid = validate_account_config(config); !valid) return std::unexpected(valid.error().text());
    const std::string_view transport = transport_name(config.transport);
    std::string line;
    // Cleaned and trimmed before the test, so a name made only of blanks leaves out the quoted
    // part instead of sending empty quotes.
    const std::string display(trim_white_space(clean_engine_value(config.display_name)));
    if (!display.empty()) line += fmt::format("\"{}\" ", display);
    line += fmt::format("<{};transport={}>", account_aor(config), transport);
    if (is_set(config.auth_user)) line += ";auth_user=" + *config.auth_user;
    if (is_set(config.outbound_proxy)) {
        std::string_view proxy = *config.outbound_proxy;
        // The prefix is taken off because the format adds it: "sip:pbx" and "pbx" both give
        // "sip:pbx" and never "sip:sip:pbx".
        if (proxy.starts_with("sip:")) proxy.remove_prefix(4);
        line += fmt::format(";outbound=\"sip:{};transport={}\"", proxy, transport);
    }
    line += fmt::format(";regint={}", config.regint);
    // Any other mode adds no mediaenc parameter at all.
    if (config.srtp == SrtpMode::Optional) line += ";mediaenc=srtp";
    if (config.srtp == SrtpMode::Mandatory) line += ";mediaenc=srtp-mand";
    line += ";audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual";
    return line;
}

std::expected<void, std::string> engine_add_account_checked(CredentialStore& credentials, Engine& engine,
                                                            const AccountEntry& entry) {
    auto password = read_password(credentials, entry.config);
    if (!password) return std::unexpected(password.error().text());
    auto line = engine_account_line(entry.config);
    if (!line) return std::unexpected(line.error());
    auto reply = engine_add_account(engine, *line, password->value_or(""), engine_command_timeout);
    if (!reply) return std::unexpected(reply.error().text());
    // A request that was answered can still be a refusal, with the engine's reason in the reply's
    // data; the check above covers only requests that failed.
    if (!reply->ok) {
        return std::unexpected(fmt::format("Il motore SIP ha rifiutato l'account «{}»: {}", account_name(entry),
                                           trim_engine_data(reply->data)));
    }
    return {};
}

std::expected<void, std::string> engine_sync_account(TelephonyContext& ctx, const std::optional<AccountConfig>& previous,
                                                     const std::optional<AccountEntry>& entry) {
    auto engine = engine_handle(ctx.engine);
    if (!engine) return std::unexpected(engine.error());
    clear_ext_watches(ctx, **engine);
    if (previous) {
        const std::string aor = account_aor(*previous);
        (void)engine_request(**engine, "uadel", aor, engine_command_timeout);
        // Erased after the removal request, so that a state recorded while the engine was
        // answering goes too.
        ctx.registrations.with([&](Registrations& m) { m.erase(ascii_lower(aor)); });
    }
    // Starts as success, which is the result for a deleted or disabled account.
    std::expected<void, std::string> added;
    if (entry && entry->enabled) {
        added = engine_add_account_checked(ctx.credentials, **engine, *entry);
        if (!added) record_failure(ctx, entry->config, added.error());
    }
    // Runs even when the adding failed: the watches of the other accounts were dropped above as
    // well and must come back.
    refresh_ext_watches(ctx);
    return added;
}

std::expected<void, std::string> engine_register_all(TelephonyContext& ctx) {
    auto engine = engine_handle(ctx.engine);
    if (!engine) return std::unexpected(engine.error());
    clear_ext_watches(ctx, **engine);
    (void)engine_request(**engine, "uadelall", std::nullopt, engine_command_timeout);
    ctx.registrations.with([](Registrations& m) { m.clear(); });
    // Loaded once the engine and the map are empty, so a list that cannot be read leaves no
    // account registered.
    auto accounts = load_accounts(ctx.accounts);
    if (!accounts) return std::unexpected(accounts.error());
    std::string failures;
    for (const auto& entry : accounts->list) {
        if (!entry.enabled) continue;
        auto added = engine_add_account_checked(ctx.credentials, **engine, entry);
        // One failure does not stop the rest: if the second of three fails, the first and third
        // are still added and the result is the second's text.
        if (added) continue;
        record_failure(ctx, entry.config, added.error());
        if (!failures.empty()) failures += "; ";
        failures += added.error();
    }
    if (!failures.empty()) return std::unexpected(failures);
    return {};
}

}  // namespace solvani
