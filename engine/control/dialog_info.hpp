#pragma once

// Extension states from the dialog event package (application/dialog-info+xml).

#include <string>
#include <string_view>

namespace solvani::sip_engine {

// The state shown for a dialog-info document: "busy" when a dialog is
// confirmed, else "ringing" when one is early (trying, proceeding, early),
// else "free" (all terminated, or no dialog at all).
[[nodiscard]] std::string ext_state_from_dialog_info(std::string_view xml);

}  // namespace solvani::sip_engine
