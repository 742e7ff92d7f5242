/*
 * Keeps the Italian wording of the engine's refusals in one place. Fixed texts are constants over
 * string literals, while those that carry a name or an error number are built by small functions
 * that return a new string.
 */
#pragma once

// The engine's answers, as the back end's link and its stand-in know them.

#include <string>
#include <string_view>

namespace solvani::sip_engine {

// Views over literals stay valid for the whole run, but a function that returns std::string has to
// copy them explicitly.
inline constexpr std::string_view text_bad_key = "chiave non valida";
inline constexpr std::string_view text_auth_required = "autenticazione richiesta";
inline constexpr std::string_view text_bad_request = "richiesta non valida";
inline constexpr std::string_view text_bad_params = "parametri non validi";
inline constexpr std::string_view text_no_target = "destinazione mancante";
inline constexpr std::string_view text_no_tones = "toni mancanti";
inline constexpr std::string_view text_no_address = "nessun indirizzo";
// Shared by dialling without naming an account and by watching an extension when there is none.
inline constexpr std::string_view text_no_account = "nessun account";
inline constexpr std::string_view text_no_device = "dispositivo mancante";
inline constexpr std::string_view text_bad_volume = "volume non valido";
inline constexpr std::string_view text_bad_account_address = "indirizzo dell'account non valido";
inline constexpr std::string_view text_already_answered = "chiamata già risposta";
inline constexpr std::string_view text_not_deflectable = "chiamata non deviabile";
// Given before the account is created, so nothing has to be undone.
inline constexpr std::string_view text_tls_refused =
    "TLS non disponibile con questo motore: il certificato del server non verrebbe verificato";
inline constexpr std::string_view text_deflect_unavailable = "deviazione non disponibile con questo motore";
// Covers both a dialog whose tags are not known and a consultation without a peer URI.
inline constexpr std::string_view text_attended_unavailable =
    "trasferimento assistito non disponibile: dialogo della consultazione sconosciuto";
inline constexpr std::string_view text_not_established = "chiamata non attiva";
// Its data() is also passed as a C string with the failed registration event, so it has to stay a
// whole literal with its closing null.
inline constexpr std::string_view text_sip_address_unavailable = "indirizzo SIP non disponibile";
inline constexpr std::string_view text_volume_unavailable = "volume non disponibile: lvaec non caricato";

// The id goes in as it came; SipEngine::handle cleans the finished answer to valid UTF-8.
inline std::string text_call_not_found(std::string_view id) { return "chiamata non trovata: " + std::string(id); }
inline std::string text_account_not_found(std::string_view aor) { return "account non trovato: " + std::string(aor); }
inline std::string text_moh_not_found(std::string_view name) {
    return "file di attesa non trovato: " + std::string(name);
}
// This refusal leaves SipEngine::handle before that final cleaning, so the caller decodes the name
// first.
inline std::string text_unknown_command(std::string_view name) { return "comando sconosciuto: " + std::string(name); }
inline std::string text_device_unknown(std::string_view module) {
    return "modulo audio sconosciuto: " + std::string(module);
}
// `what` is a feminine noun: "chiamata", "deviazione", …
inline std::string text_engine_failed(std::string_view what, int err) {
    // "chiamata" with error 110 gives "chiamata non riuscita (errore 110)"; the participle is why
    // the noun has to be feminine.
    return std::string(what) + " non riuscita (errore " + std::to_string(err) + ")";
}

}  // namespace solvani::sip_engine
