#pragma once

// The dialog identifiers of raw SIP messages, as a trace of the SIP stack
// sees them, the Replaces target that names such a dialog, and the header
// texts the engine writes itself.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvani::sip_engine {

// A raw SIP message's first line and its header lines up to the empty one,
// each header as its name and value with the white space around them taken
// off; lines without a colon are passed over. Nothing when the message has
// no line end.
using HeaderReader = std::function<void(std::string_view name, std::string_view value)>;
[[nodiscard]] std::optional<std::string_view> read_headers(std::string_view message, const HeaderReader& header);

// The text without the spaces, tabs and carriage returns around it.
[[nodiscard]] std::string_view trim_sip_space(std::string_view s);

struct DialogIds {
    bool request = false;
    std::string method;  // of a request
    std::string call_id;
    std::string from_tag;
    std::string to_tag;
    std::string replaces;  // the Replaces header's value, when there is one
};

// Call-ID and the From and To tags (long or compact header names); nothing
// when the text is not a SIP message with a Call-ID.
[[nodiscard]] std::optional<DialogIds> read_dialog_ids(std::string_view message);

// "<peer?Replaces=call-id;to-tag=…;from-tag=…>" with the Replaces value
// escaped for a URI header: the REFER target that replaces the dialog
// (call id, the peer's tag, our tag) at the peer.
[[nodiscard]] std::string replaces_target(std::string_view peer_uri, std::string_view call_id,
                                          std::string_view peer_tag, std::string_view local_tag);

// The dialog a Replaces header names: "call-id;to-tag=…;from-tag=…" with
// to-tag the tag of the side that receives it. Nothing without all three.
struct ReplacesIds {
    std::string call_id;
    std::string to_tag;
    std::string from_tag;
    bool early_only = false;
};
[[nodiscard]] std::optional<ReplacesIds> parse_replaces(std::string_view value);

// A Refer-To value split into the address to call and the headers it
// carries for the new request ("?Replaces=…&…", unescaped).
struct ReferTarget {
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
};
[[nodiscard]] std::optional<ReferTarget> parse_refer_to(std::string_view value);

// Whether the SDP offer in a message's body holds the call: its audio (or,
// without an audio line of its own, the session) is sendonly or inactive,
// or its address is 0.0.0.0. Nothing without an SDP body with audio.
[[nodiscard]] std::optional<bool> sdp_holds(std::string_view message);

// The end of a message's header block as the SIP stack takes it from us:
// each header line, then Content-Length 0 and the empty line.
[[nodiscard]] std::string bodiless_headers(const std::vector<std::string>& lines);

}  // namespace solvani::sip_engine
