#include "app/dial_links.hpp"

#include "app/app.hpp"
#include "app/desktop.hpp"
#include "app/events.hpp"

namespace solvani {

bool is_dial_link(std::string_view text) {
    for (std::string_view scheme : dial_link_schemes) {
        if (text.size() <= scheme.size() || text[scheme.size()] != ':') continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == scheme[i];
        }
        if (same) return true;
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
