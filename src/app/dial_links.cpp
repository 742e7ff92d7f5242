/*
 * Picks the dial links out of received texts and passes each to the page as an event, after
 * showing the window.
 */
#include "app/dial_links.hpp"

#include "app/app.hpp"
#include "app/desktop.hpp"
#include "app/events.hpp"
#include "text/ascii_case.hpp"

namespace solvani {

bool is_dial_link(std::string_view text) {
    for (std::string_view scheme : dial_link_schemes) {
        // The size test keeps the index in range: "tel" is skipped, while "TEL:" passes with
        // nothing after its colon.
        if (text.size() <= scheme.size() || text[scheme.size()] != ':') continue;
        if (equal_ignoring_ascii_case(text.substr(0, scheme.size()), scheme)) return true;
    }
    return false;
}

void handle_dial_uris(App& app, std::span<const std::string> texts) {
    for (const auto& text : texts) {
        if (!is_dial_link(text)) continue;
        app.desktop().show_window();
        (void)emit_text(app, event::dial_request, text);
    }
}

void on_second_instance(App& app, std::span<const std::string> args) {
    app.desktop().show_window();
    handle_dial_uris(app, args);
}

}  // namespace solvani
