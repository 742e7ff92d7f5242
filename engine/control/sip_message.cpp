#include "control/sip_message.hpp"

#include <cctype>

#include "text/ascii_case.hpp"

namespace solvani::sip_engine {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The tag parameter of a From or To value, outside the angle brackets.
std::string tag_of(std::string_view value) {
    if (const auto gt = value.rfind('>'); gt != std::string_view::npos) value.remove_prefix(gt + 1);
    for (std::size_t at = value.find(';'); at != std::string_view::npos; at = value.find(';', at + 1)) {
        std::string_view param = trim(value.substr(at + 1));
        if (param.size() < 4 || !equal_ignoring_ascii_case(param.substr(0, 4), "tag=")) continue;
        param.remove_prefix(4);
        return std::string(param.substr(0, param.find_first_of("; \t,")));
    }
    return {};
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 || std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0x0F];
        }
    }
}

}  // namespace

std::optional<DialogIds> read_dialog_ids(std::string_view message) {
    const auto first_end = message.find('\n');
    if (first_end == std::string_view::npos) return std::nullopt;
    const std::string_view first = trim(message.substr(0, first_end));
    DialogIds ids;
    if (first.starts_with("SIP/2.0 ")) {
        ids.request = false;
    } else if (first.ends_with(" SIP/2.0")) {
        ids.request = true;
    } else {
        return std::nullopt;
    }
    std::string_view rest = message.substr(first_end + 1);
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.empty()) break;  // end of the headers
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (equal_ignoring_ascii_case(name, "Call-ID") || equal_ignoring_ascii_case(name, "i")) {
            ids.call_id = std::string(value);
        } else if (equal_ignoring_ascii_case(name, "From") || equal_ignoring_ascii_case(name, "f")) {
            ids.from_tag = tag_of(value);
        } else if (equal_ignoring_ascii_case(name, "To") || equal_ignoring_ascii_case(name, "t")) {
            ids.to_tag = tag_of(value);
        }
    }
    if (ids.call_id.empty()) return std::nullopt;
    return ids;
}

std::string replaces_target(std::string_view peer_uri, std::string_view call_id, std::string_view peer_tag,
                            std::string_view local_tag) {
    std::string out = "<";
    out += peer_uri;
    out += peer_uri.find('?') == std::string_view::npos ? "?Replaces=" : "&Replaces=";
    append_escaped(out, call_id);
    out += "%3Bto-tag%3D";
    append_escaped(out, peer_tag);
    out += "%3Bfrom-tag%3D";
    append_escaped(out, local_tag);
    out += '>';
    return out;
}

}  // namespace solvani::sip_engine
