#pragma once

// The dialog identifiers of raw SIP messages, as a trace of the SIP stack
// sees them, and the Replaces target that names such a dialog.

#include <optional>
#include <string>
#include <string_view>

namespace solvani::sip_engine {

struct DialogIds {
    bool request = false;
    std::string call_id;
    std::string from_tag;
    std::string to_tag;
};

// Call-ID and the From and To tags (long or compact header names); nothing
// when the text is not a SIP message with a Call-ID.
[[nodiscard]] std::optional<DialogIds> read_dialog_ids(std::string_view message);

// "<peer?Replaces=call-id;to-tag=…;from-tag=…>" with the Replaces value
// escaped for a URI header: the REFER target that replaces the dialog
// (call id, the peer's tag, our tag) at the peer.
[[nodiscard]] std::string replaces_target(std::string_view peer_uri, std::string_view call_id,
                                          std::string_view peer_tag, std::string_view local_tag);

}  // namespace solvani::sip_engine
