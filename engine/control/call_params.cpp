/*
 * Turns the text after a command name into checked values, without touching any engine state.
 * Commands about a call first go through split_call_args, whose rest can then be given to the
 * parser for that command. The parsers share has_control and parse_decimal, and report a refusal
 * as an error text or an empty optional instead of throwing.
 */
#include "control/call_params.hpp"

#include <charconv>

#include "control/engine_texts.hpp"

namespace solvani::sip_engine {

namespace {

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

bool has_control(std::string_view s) {
    for (const char c : s) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as below
        // 0x20; the cast lets them through.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

std::optional<std::uint32_t> parse_decimal(std::string_view s) {
    // Nine digits give at most 999999999, which fits 32 bits, so the conversion cannot overflow.
    if (s.empty() || s.size() > 9) return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used up: "12a" stops at the "a" and is refused, as is a sign or a
    // blank.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::expected<CallArgs, std::string> split_call_args(std::string_view params) {
    const auto blank = params.find(' ');
    // Without a blank the position is npos and substr takes the whole text as the id. A leading
    // blank gives an empty id, which is refused.
    const std::string_view id = params.substr(0, blank);
    if (id.empty() || has_control(id)) return refuse(text_bad_params);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view{} : params.substr(blank + 1);
    return CallArgs{std::string(id), std::string(rest)};
}

std::expected<bool, std::string> parse_on_off(std::string_view text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return refuse(text_bad_params);
}

std::expected<std::string, std::string> parse_dtmf(std::string_view text) {
    if (text.empty()) return refuse(text_no_tones);
    for (const char c : text) {
        const bool ok = (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
        if (!ok) return refuse(text_bad_params);
    }
    return std::string(text);
}

std::expected<std::string, std::string> parse_target(std::string_view text) {
    if (text.empty()) return refuse(text_no_target);
    if (text.find(' ') != std::string_view::npos || has_control(text)) return refuse(text_bad_params);
    return std::string(text);
}

std::expected<HangupArgs, std::string> parse_hangup_rest(std::string_view rest) {
    HangupArgs out;
    // Nothing after the call id is valid and leaves scode at 0, which no given code can be.
    if (rest.empty()) return out;
    constexpr std::string_view scode_key = "scode=";
    constexpr std::string_view reason_key = " reason=";
    if (!rest.starts_with(scode_key) || has_control(rest)) return refuse(text_bad_params);
    rest.remove_prefix(scode_key.size());
    // For "scode=486 reason=Busy Here" the number is what stands before " reason=", 486, and the
    // reason is "Busy Here", blanks included. Without that key everything must be digits, so "486
    // x" is refused by parse_decimal.
    const auto reason_at = rest.find(reason_key);
    const auto code = parse_decimal(rest.substr(0, reason_at));
    if (!code || *code < 300 || *code > 699) return refuse(text_bad_params);
    out.scode = static_cast<std::uint16_t>(*code);
    if (reason_at != std::string_view::npos) {
        out.reason = std::string(rest.substr(reason_at + reason_key.size()));
        if (out.reason.empty()) return refuse(text_bad_params);
    }
    return out;
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    return !has_control(name);
}

std::optional<std::uint32_t> parse_volume(std::string_view text) {
    auto v = parse_decimal(text);
    if (!v || *v > 400) return std::nullopt;
    return v;
}

std::expected<std::vector<std::string>, std::string> parse_addresses(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto blank = text.find(' ');
        const std::string_view one = text.substr(0, blank);
        // Doubled, leading or trailing blanks give empty pieces, which are skipped: "a  b" yields
        // two addresses.
        if (!one.empty()) {
            if (has_control(one)) return refuse(text_bad_params);
            out.emplace_back(one);
        }
        if (blank == std::string_view::npos) break;
        text.remove_prefix(blank + 1);
    }
    if (out.empty()) return refuse(text_no_address);
    return out;
}

std::expected<DeviceChoice, std::string> parse_device_choice(std::string_view text) {
    // Only the first comma separates, so "alsa,plughw:1,0" gives the device "plughw:1,0". Without
    // a comma the device stays empty, but an empty module is refused.
    const auto comma = text.find(',');
    if (text.empty() || comma == 0 || has_control(text)) return refuse(text_no_device);
    DeviceChoice out;
    out.module = std::string(text.substr(0, comma));
    out.device = comma == std::string_view::npos ? std::string() : std::string(text.substr(comma + 1));
    return out;
}

}  // namespace solvani::sip_engine
