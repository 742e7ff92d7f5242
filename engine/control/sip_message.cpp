/*
 * Reads and writes pieces of SIP text: the header lines and dialog identifiers of a whole message,
 * the Replaces and Refer-To values, and the hold state in an SDP body. The functions share no
 * state; each takes text and returns a result, and the parsers return nothing when a required part
 * is absent. read_dialog_ids gets its values through the read_headers callback. The others work on
 * text handed to them: replaces_target writes an escaped target that parse_refer_to can split and
 * unescape, and the Replaces value found there has the form parse_replaces reads.
 */
#include "control/sip_message.hpp"

#include <cctype>

#include "text/ascii_case.hpp"

namespace solvani::sip_engine {

// A trailing '\r' is dropped too, so callers can split on '\n' alone and still accept CRLF lines.
// The result is a view into the caller's text.
std::string_view trim_sip_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Calls back once per header line, in message order, and returns the start line, or nothing when
// the message has no '\n'. The callback runs before the caller can judge the start line, and
// everything passed is a view into the message, so a reader that keeps a value must copy it.
std::optional<std::string_view> read_headers(std::string_view message, const HeaderReader& header) {
    const auto first_end = message.find('\n');
    if (first_end == std::string_view::npos) return std::nullopt;
    std::string_view rest = message.substr(first_end + 1);
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = trim_sip_space(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.empty()) break;  // end of the headers
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        header(trim_sip_space(line.substr(0, colon)), trim_sip_space(line.substr(colon + 1)));
    }
    return trim_sip_space(message.substr(0, first_end));
}

namespace {

// The tag parameter of a From or To value, outside the angle brackets.
std::string tag_of(std::string_view value) {
    // Skipping past the last '>' keeps a tag inside the URI from being taken:
    // "<sip:a@b;tag=1>;tag=2" gives "2". A value without brackets is searched whole.
    if (const auto gt = value.rfind('>'); gt != std::string_view::npos) value.remove_prefix(gt + 1);
    for (std::size_t at = value.find(';'); at != std::string_view::npos; at = value.find(';', at + 1)) {
        std::string_view param = trim_sip_space(value.substr(at + 1));
        if (param.size() < 4 || !equal_ignoring_ascii_case(param.substr(0, 4), "tag=")) continue;
        param.remove_prefix(4);
        return std::string(param.substr(0, param.find_first_of("; \t,")));
    }
    return {};
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        // Unsigned, because isalnum is undefined for negative values other than EOF and the shift
        // below must give an index from 0 to 15.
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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes undone; nothing when one is broken.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present: "%4" has size 2, so at i = 0 the test 2 >= 2 refuses it,
        // while "%41" passes.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "%3B" this is 3 * 16 + 11 = 59, the character ';'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

// Accepts long and compact header names; a repeated header overwrites the earlier value. A missing
// tag stays empty and is no error, but a missing Call-ID or a start line that is neither request
// nor response gives nothing.
std::optional<DialogIds> read_dialog_ids(std::string_view message) {
    DialogIds ids;
    const auto first = read_headers(message, [&ids](std::string_view name, std::string_view value) {
        if (equal_ignoring_ascii_case(name, "Call-ID") || equal_ignoring_ascii_case(name, "i")) {
            ids.call_id = std::string(value);
        } else if (equal_ignoring_ascii_case(name, "From") || equal_ignoring_ascii_case(name, "f")) {
            ids.from_tag = tag_of(value);
        } else if (equal_ignoring_ascii_case(name, "To") || equal_ignoring_ascii_case(name, "t")) {
            ids.to_tag = tag_of(value);
        } else if (equal_ignoring_ascii_case(name, "Replaces")) {
            ids.replaces = std::string(value);
        }
    });
    if (!first) return std::nullopt;
    if (first->starts_with("SIP/2.0 ")) {
        ids.request = false;
    } else if (first->ends_with(" SIP/2.0")) {
        ids.request = true;
        ids.method = std::string(first->substr(0, first->find(' ')));
    } else {
        return std::nullopt;
    }
    if (ids.call_id.empty()) return std::nullopt;
    return ids;
}

// For a URI without '?', call id "x@h" and tags "1" and "2" the end reads
// "?Replaces=x%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>". The ';' and '=' of the value are escaped so they
// stay part of one URI header. The peer's URI goes in unescaped and must already be valid.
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

namespace solvani::sip_engine {

// All three identifiers are required. Without a ';' the loop never runs, the tags stay empty and
// the value is refused.
std::optional<ReplacesIds> parse_replaces(std::string_view value) {
    value = trim_sip_space(value);
    ReplacesIds ids;
    const auto semi = value.find(';');
    ids.call_id = std::string(trim_sip_space(value.substr(0, semi)));
    for (std::size_t at = semi; at != std::string_view::npos;) {
        const auto next = value.find(';', at + 1);
        // In "a;to-tag=1;from-tag=2" the first ';' is at 1 and the next at 10, so 10 - 1 - 1 = 8
        // characters give "to-tag=1". The last parameter runs to the end.
        const std::string_view param = trim_sip_space(value.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
        at = next;
        const auto eq = param.find('=');
        const std::string_view name = trim_sip_space(param.substr(0, eq));
        // Without the npos check, eq + 1 would wrap to 0 and a bare parameter such as "early-only"
        // would become its own value.
        const std::string_view v = eq == std::string_view::npos ? std::string_view{} : trim_sip_space(param.substr(eq + 1));
        if (equal_ignoring_ascii_case(name, "to-tag")) {
            ids.to_tag = std::string(v);
        } else if (equal_ignoring_ascii_case(name, "from-tag")) {
            ids.from_tag = std::string(v);
        } else if (equal_ignoring_ascii_case(name, "early-only")) {
            ids.early_only = true;
        }
    }
    if (ids.call_id.empty() || ids.to_tag.empty() || ids.from_tag.empty()) return std::nullopt;
    return ids;
}

std::optional<ReferTarget> parse_refer_to(std::string_view value) {
    value = trim_sip_space(value);
    // Name-addr form: what is inside the angle brackets; the parameters after
    // them belong to the Refer-To header, not to the request.
    if (const auto lt = value.find('<'); lt != std::string_view::npos) {
        const auto gt = value.find('>', lt);
        if (gt == std::string_view::npos) return std::nullopt;
        value = value.substr(lt + 1, gt - lt - 1);
    }
    value = trim_sip_space(value);
    if (value.empty()) return std::nullopt;
    ReferTarget target;
    const auto q = value.find('?');
    target.uri = std::string(value.substr(0, q));
    if (q == std::string_view::npos) return target;
    std::string_view rest = value.substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view header = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        const auto eq = header.find('=');
        if (eq == 0 || eq == std::string_view::npos) return std::nullopt;
        // Unescaping comes after the split at '&' and '=', so an escaped "%26" or "%3D" stays
        // inside its value. The checks for line breaks must in turn follow the unescaping, or
        // "%0D%0A" would slip past them.
        auto name = unescaped(header.substr(0, eq));
        auto v = unescaped(header.substr(eq + 1));
        if (!name || !v) return std::nullopt;
        // A header value never spans lines: a line break would forge headers.
        if (name->find_first_of("\r\n:") != std::string::npos || v->find_first_of("\r\n") != std::string::npos) {
            return std::nullopt;
        }
        target.headers.emplace_back(std::move(*name), std::move(*v));
    }
    return target;
}

// True when the sender puts the call on hold, by direction or by a null address; nothing when
// there is no body or no audio line, which callers must tell apart from false.
std::optional<bool> sdp_holds(std::string_view message) {
    auto body_at = message.find("\r\n\r\n");
    if (body_at == std::string_view::npos) return std::nullopt;
    std::string_view rest = message.substr(body_at + 4);
    std::string_view session_dir;
    std::string_view audio_dir;
    bool in_audio = false;
    bool seen_audio = false;
    bool null_address = false;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = trim_sip_space(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.starts_with("m=")) {
            // The first audio line is the call's sound.
            in_audio = !seen_audio && line.starts_with("m=audio ");
            seen_audio = seen_audio || in_audio;
            continue;
        }
        if (line == "c=IN IP4 0.0.0.0" && (in_audio || !seen_audio)) null_address = true;
        // The views point at string literals, so the direction kept from here outlives the loop
        // and the message line.
        for (const std::string_view dir : {"sendonly", "inactive", "sendrecv", "recvonly"}) {
            if (line.size() == dir.size() + 2 && line.starts_with("a=") && line.substr(2) == dir) {
                if (in_audio) {
                    audio_dir = dir;
                } else if (!seen_audio) {
                    session_dir = dir;
                }
            }
        }
    }
    if (!seen_audio) return std::nullopt;
    // A direction in the audio section overrides one given before it. With neither, dir is empty
    // and only the null address can mean hold.
    const std::string_view dir = audio_dir.empty() ? session_dir : audio_dir;
    return null_address || dir == "sendonly" || dir == "inactive";
}

// Each line comes without its line ending. An empty entry would write a blank line and end the
// headers early; an empty list still yields the Content-Length line and the closing blank line.
std::string bodiless_headers(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += "\r\n";
    }
    out += "Content-Length: 0\r\n\r\n";
    return out;
}

}  // namespace solvani::sip_engine
