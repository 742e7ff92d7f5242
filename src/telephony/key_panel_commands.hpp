#pragma once

// The page's key-panel commands. The panel lives in the key_panel field of
// the state and in keys.json; a stored panel has passed validate_key_panel.

#include <expected>
#include <string>

#include "settings/key_panel.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

// Window widths (logical pixels) with the panel beside the phone, and without.
inline constexpr double window_width_with_keys = 740;
inline constexpr double window_width_phone_only = 380;

[[nodiscard]] KeyPanel get_keys(TelephonyContext& ctx);

// Validates the panel, writes keys.json, then takes it as the stored panel
// and refreshes the extension watches in the background. A failure (the
// validation's text, or the file's) changes nothing. The reply is the panel
// as stored.
[[nodiscard]] std::expected<KeyPanel, std::string> save_keys(TelephonyContext& ctx, KeyPanel panel);

// Sets where the panel is shown and writes keys.json under the panel's lock;
// then the window is widened or narrowed. A failed write is reported, the
// new side stays in memory and the window keeps its size.
[[nodiscard]] std::expected<void, std::string> set_keys_side(TelephonyContext& ctx, bool side);

}  // namespace solvani
