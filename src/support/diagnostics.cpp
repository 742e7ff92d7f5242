/*
 * Builds a plain-text report of the program's state, with the tail of the engine log on request.
 * diagnostics_text copies what it needs from each store into a DiagnosticsSources, and
 * compose_diagnostics turns that into lines without touching the context, so its text depends on
 * its argument alone. Log lines go through log_tail, which drops those holding a secret word or a
 * given secret before it cuts and counts the rest.
 */
#include "support/diagnostics.hpp"

#include <array>

#include <fmt/format.h>

#include "account/account_store.hpp"
#include "engine/engine_slot.hpp"
#include "platform/atomic_file.hpp"
#include "portal/portal_credentials.hpp"
#include "telephony/registration_state.hpp"
#include "text/ascii_case.hpp"
#include "text/utf8.hpp"

namespace solvani {
namespace {

// Searched for in the lower-cased line, so each entry must itself be lower case. They match inside
// longer words too: token also drops a line with tokens=5.
constexpr std::array<std::string_view, 6> secret_words = {"password", "passwd",  "authorization",
                                                          "auth_pass", "secret", "token"};

// One hit drops the whole line; no part of it is masked and kept.
bool may_show(std::string_view line, std::span<const std::string> secrets) {
    const std::string lower = ascii_lower(line);
    for (auto word : secret_words) {
        if (lower.find(word) != std::string::npos) return false;
    }
    for (const auto& secret : secrets) {
        // An empty secret has to be skipped: find gives position 0 for an empty text, which would
        // drop every line.
        if (!secret.empty() && lower.find(ascii_lower(secret)) != std::string::npos) return false;
    }
    return true;
}

// Other names are shown as they come. The result may point into the argument, which must outlive
// it.
std::string_view os_display(std::string_view os) {
    if (os == "windows") return "Windows";
    if (os == "macos") return "macOS";
    return os;
}

// Reads a text from JSON whose shape is not assured. A value that is no object, a missing key and
// a member of another type all give the fallback, so a type of 3 prints as the question mark.
std::string string_member(const JsonValue& value, std::string_view key, std::string_view fallback) {
    if (value.is_object()) {
        if (auto it = value.find(key); it != value.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

// " (param)" when the param is a text, also an empty one.
std::string param_part(const JsonValue& value) {
    if (value.is_object()) {
        if (auto it = value.find("param"); it != value.end() && it->is_string()) {
            return " (" + it->get<std::string>() + ")";
        }
    }
    return {};
}

// Describes the account a registration row belongs to, matched by id. A row without a text id, or
// with one no account has, gives an empty label and the rest of its line is still printed.
std::string line_label(const Accounts& accounts, const JsonValue& row) {
    if (!row.is_object()) return {};
    const auto id = row.find("id");
    if (id == row.end() || !id->is_string()) return {};
    for (const auto& entry : accounts.list) {
        if (entry.id != id->get_ref<const std::string&>()) continue;
        // The enum's value is the index into the names, so the table must keep the enum's order.
        std::string label = ascii_upper(EnumNames<Transport>::names[static_cast<std::size_t>(entry.config.transport)]);
        if (entry.config.pbx) label += ", centralino";
        if (entry.managed) label += ", dal portale";
        if (entry.config.outbound_proxy) label += ", outbound proxy";
        return label;
    }
    return {};
}

std::vector<std::string> engine_log_lines(const std::filesystem::path& data_dir, std::span<const std::string> secrets) {
    auto text = read_file(data_dir / "engine" / "engine.log");
    // A log that cannot be read or is not valid UTF-8 counts as empty, and the report then has no
    // log section.
    if (!text || !is_valid_utf8(*text)) return {};
    return log_tail(*text, log_tail_lines, secrets);
}

}  // namespace

// Filters first and cuts to the last lines afterwards, so dropped lines do not use up the count:
// with a count of 2, the lines a, token=1 and b give a and b.
std::vector<std::string> log_tail(std::string_view text, std::size_t count, std::span<const std::string> secrets) {
    std::vector<std::string> kept;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // Without a newline nl is npos and substr takes all that is left, so an unfinished last
        // line is kept as well. A text that ends in a newline adds no empty line after it.
        std::string_view line = text.substr(0, nl);
        if (nl == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(nl + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        // The whole line is tested before it is shortened, so a secret word beyond log_line_chars
        // still drops it.
        if (may_show(line, secrets)) kept.push_back(take_chars(line, log_line_chars));
    }
    // The size test keeps the subtraction from reaching before begin(). With 5 lines kept and a
    // count of 2, the first 3 go.
    if (kept.size() > count) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(count));
    return kept;
}

std::string compose_diagnostics(const DiagnosticsSources& s) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Solvani {} · {} · PC {}", s.device.app_version, os_display(s.device.os), s.device.name));
    if (s.provisioning) {
        const std::string& tenant = s.provisioning->tenant;
        lines.push_back(fmt::format("Attivato dal portale {} per {}", s.provisioning->server,
                                    tenant.empty() ? std::string("(cliente senza nome)") : tenant));
    } else {
        lines.emplace_back("Non attivato con il portale");
    }
    lines.push_back(fmt::format("Stato: {}{}", string_member(s.registration, "type", "?"), param_part(s.registration)));
    // The registration state is free JSON: without an array of accounts the report simply has no
    // account rows.
    if (s.registration.is_object()) {
        if (auto rows = s.registration.find("accounts"); rows != s.registration.end() && rows->is_array()) {
            for (const auto& row : *rows) {
                lines.push_back(fmt::format("- {} <{}> · {} · {}{}", string_member(row, "name", ""),
                                            string_member(row, "aor", ""), line_label(s.accounts, row),
                                            string_member(row, "type", "?"), param_part(row)));
            }
        }
    }
    lines.push_back(fmt::format("Audio: microfono {}, altoparlante {}, cancellazione dell'eco {}, volume {}%",
                                s.audio.input, s.audio.output, s.audio.echo_cancel ? "sì" : "no", s.audio.volume));
    lines.push_back(fmt::format("Pulsantiera: {} tasti, {} programmati", s.keys, s.programmed_keys));
    if (s.forward.enabled) lines.push_back("Inoltro di tutte le chiamate verso " + s.forward.target);
    lines.push_back(fmt::format("Contatti in rubrica: {}", s.contacts));
    if (!s.log.empty()) {
        lines.emplace_back();
        // Gives the number of lines really shown, which is below log_tail_lines for a short log.
        lines.push_back(fmt::format("Registro del motore (ultime {} righe):", s.log.size()));
        lines.insert(lines.end(), s.log.begin(), s.log.end());
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// The stores are copied one after the other, each under its own lock, and the text is composed
// once all locks are released. Without with_log the log stays empty and its section is left out.
std::string diagnostics_text(TelephonyContext& ctx, bool with_log) {
    DiagnosticsSources s;
    s.device = device_info();
    s.provisioning = load_prov_state(ctx.data_dir / provisioning_file);
    s.registration = registration_state(ctx);
    // An account file that cannot be loaded does not stop the report: with an empty list the rows
    // only lose their label.
    s.accounts = load_accounts(ctx.accounts).value_or(Accounts{});
    s.audio = ctx.audio.with([](const AudioSettings& a) { return a; });
    ctx.key_panel.with([&](const KeyPanelStore& store) {
        // Counts all positions, empty ones included: 12 positions with 3 keys set print as 12
        // tasti, 3 programmati.
        s.keys = store.panel.keys.size();
        for (const auto& key : store.panel.keys) if (key) ++s.programmed_keys;
    });
    s.forward = ctx.forward.with([](const ForwardSettings& f) { return f; });
    s.contacts = ctx.contacts.with([](const ContactStore& store) { return store.contacts.size(); });
    if (with_log) {
        // The running engine's key, should the engine ever print it.
        std::vector<std::string> secrets;
        if (auto engine = engine_handle(ctx.engine)) secrets.push_back((*engine)->control_key());
        s.log = engine_log_lines(ctx.data_dir, secrets);
    }
    return compose_diagnostics(s);
}

}  // namespace solvani
