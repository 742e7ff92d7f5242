#pragma once

// Dial links (tel:, callto:, sip:) from the command line, a second launch or
// the desktop: each reaches the page once, as the event "dial-request".

#include <span>
#include <string>
#include <string_view>

namespace solvani {

class App;

// The link schemes the program dials, as the desktop registers them.
inline constexpr std::string_view dial_link_schemes[] = {"tel", "callto", "sip"};

// Whether the text begins with one of the schemes and a colon, the scheme in
// any ASCII case. Only the scheme is looked at: the page's dial command reads
// the number.
[[nodiscard]] bool is_dial_link(std::string_view text);

// For each dial link, in order: show the window, then raise "dial-request"
// with the text exactly as received. Other texts are skipped silently.
void handle_dial_uris(App& app, std::span<const std::string> texts);

// A second launch of the program, its arguments with the program path first:
// the window comes to the front and every link is handled once.
void on_second_instance(App& app, std::span<const std::string> args);

}  // namespace solvani
