#pragma once

// Parameter texts of the engine commands, read strictly: a command whose
// parameters do not have the expected form is refused before anything is
// looked up or changed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvani::sip_engine {

// "<call id> <rest>": the call id is the first token; the rest follows one
// blank and may be empty when the command takes nothing more.
struct CallArgs {
    std::string id;
    std::string rest;
};

// Refused ("parametri non validi") when there is no call id.
[[nodiscard]] std::expected<CallArgs, std::string> split_call_args(std::string_view params);

// "on" or "off", nothing else.
[[nodiscard]] std::expected<bool, std::string> parse_on_off(std::string_view text);

// DTMF digits: 0-9 * # A-D, at least one.
[[nodiscard]] std::expected<std::string, std::string> parse_dtmf(std::string_view text);

// A transfer or deflection target: one token, not empty.
[[nodiscard]] std::expected<std::string, std::string> parse_target(std::string_view text);

// "hangup" after its call id: nothing, or "scode=<300-699>" and optionally
// "reason=<text to the end>".
struct HangupArgs {
    std::uint16_t scode = 0;
    std::string reason;
};
[[nodiscard]] std::expected<HangupArgs, std::string> parse_hangup_rest(std::string_view rest);

// A file name in the engine folder: no folder part, no control characters.
[[nodiscard]] bool is_plain_file_name(std::string_view name);

// 0 to 400 in decimal.
[[nodiscard]] std::optional<std::uint32_t> parse_volume(std::string_view text);

// Addresses separated by blanks; refused ("nessun indirizzo") when there is none.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> parse_addresses(std::string_view text);

// "<module>,<device>" of ausrc and auplay.
struct DeviceChoice {
    std::string module;
    std::string device;
};
[[nodiscard]] std::expected<DeviceChoice, std::string> parse_device_choice(std::string_view text);

}  // namespace solvani::sip_engine
