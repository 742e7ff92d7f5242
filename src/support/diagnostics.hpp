#pragma once

// The technical data of this PC for the service's support staff: a short
// block of plain lines on the program, its activation, its lines, audio, key
// panel, forwarding and address book, optionally followed by the end of the
// engine's log with every line that could show a secret left out.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.hpp"
#include "json/json_value.hpp"
#include "platform/device_info.hpp"
#include "portal/provisioning_records.hpp"
#include "settings/audio_settings.hpp"
#include "settings/forward_settings.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

inline constexpr std::size_t log_tail_lines = 80;
inline constexpr std::size_t log_line_chars = 300;

// The last `count` lines of the text (split at line feeds, a CR before the
// LF dropped with it), leaving out every line that holds, ignoring ASCII
// case, "password", "passwd", "authorization", "auth_pass", "secret",
// "token" or one of `secrets`; each line cut to its first 300 characters.
[[nodiscard]] std::vector<std::string> log_tail(std::string_view text, std::size_t count,
                                                std::span<const std::string> secrets = {});

// Everything the text is made of, as gathered from the application.
struct DiagnosticsSources {
    DeviceInfo device;
    std::optional<ProvState> provisioning;  // none: not activated
    JsonValue registration;                 // the registration_state reply
    Accounts accounts;                      // for the lines' labels
    AudioSettings audio;
    std::size_t keys = 0;
    std::size_t programmed_keys = 0;
    ForwardSettings forward;
    std::size_t contacts = 0;
    std::vector<std::string> log;  // the log tail; empty for none
};

// The lines joined by line feeds, none after the last.
[[nodiscard]] std::string compose_diagnostics(const DiagnosticsSources& sources);

// Gathers the sources one at a time (provisioning.json, the registration
// state, accounts.json, then the audio, key panel, forwarding and contacts
// locks one after the other, then the engine's key) and composes the text.
// With `with_log` the tail of the engine folder's engine.log follows; without
// it the log is not opened. Never fails: what cannot be read is left out or
// shown as its default.
[[nodiscard]] std::string diagnostics_text(TelephonyContext& ctx, bool with_log);

}  // namespace solvani
