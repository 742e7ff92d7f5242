/*
 * Reads and changes the key panel in ctx.key_panel, saving to file inside the same store call that
 * makes the change. Both writers turn a file error into text and return before their side effect,
 * the watch refresh or the window resize.
 */
#include "telephony/key_panel_commands.hpp"

#include "platform/describe_error.hpp"
#include "telephony/ext_watches.hpp"

namespace solvani {

KeyPanel get_keys(TelephonyContext& ctx) {
    return ctx.key_panel.with([](const KeyPanelStore& store) { return store.panel; });
}

std::expected<KeyPanel, std::string> save_keys(TelephonyContext& ctx, KeyPanel panel) {
    if (auto valid = validate_key_panel(panel); !valid) return std::unexpected(valid.error());
    // The copy replaces the stored panel only once keys.json holds it.
    auto written = ctx.key_panel.update([&](KeyPanelStore& store) {
        store.panel = panel;
        return save_key_panel(store);
    });
    if (!written) return std::unexpected(describe_error(written.error()));
    spawn_ext_watch_refresh(ctx);
    return panel;
}

std::expected<void, std::string> set_keys_side(TelephonyContext& ctx, bool side) {
    // Edits the stored panel in place, with no copy to fall back on as in save_keys.
    auto written = ctx.key_panel.with([&](KeyPanelStore& store) {
        store.panel.side = side;
        return save_key_panel(store);
    });
    if (!written) return std::unexpected(describe_error(written.error()));
    ctx.host.resize_window(side ? window_width_with_keys : window_width_phone_only);
    return {};
}

}  // namespace solvani
