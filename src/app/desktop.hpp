#pragma once

// What the core asks of the window and the desktop. The Qt shell implements
// it on its GUI thread; the headless host prints each request.
//
// Every operation except the two dialogs and open_url is posted and returns
// at once: no core thread (command thread, engine reader, workers) ever waits
// for the thread that draws the window. The dialogs block their caller until
// the user answers; only an asynchronous command calls them, on its worker
// thread, holding no lock of the application state. open_url needs no
// window: it starts the system's opener on the caller's thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/attention.hpp"

namespace solvani {

struct DialogFilter {
    std::string name;                     // "Rubrica (vCard, CSV)"
    std::vector<std::string> extensions;  // without the dot: "vcf", "csv"
};

struct FileDialog {
    std::string title = {};
    std::vector<DialogFilter> filters = {};
    std::string default_name = {};  // save dialogs: the proposed file name
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // The window "main". Failures are the shell's business and are dropped.
    // Unminimise, show and give it the keyboard focus, each attempted.
    virtual void show_window() = 0;
    virtual void hide_window() = 0;
    virtual void minimize_window() = 0;
    virtual void request_attention(Attention kind) = 0;
    // On the window thread, after what was posted before it: requests
    // attention when the window does not have the keyboard focus then.
    virtual void request_attention_unless_focused(Attention kind) = 0;
    virtual void set_always_on_top(bool on_top) = 0;
    // Width in logical pixels; the shell keeps the current logical height
    // (640 when it cannot read it).
    virtual void resize_window(double logical_width) = 0;

    virtual void notify(std::string_view title, std::string_view body) = 0;
    // Hands the link to the system's opener (the default program for its
    // scheme) and says whether the opener took it; the error is a text for
    // the user. Called holding no lock.
    [[nodiscard]] virtual std::expected<void, std::string> open_url(std::string_view url) = 0;

    // Blocking: the chosen path, or nothing when the user cancels.
    [[nodiscard]] virtual std::optional<std::filesystem::path> open_file_dialog(const FileDialog& dialog) = 0;
    [[nodiscard]] virtual std::optional<std::filesystem::path> save_file_dialog(const FileDialog& dialog) = 0;

    // Hands an event to the page's listeners. `payload_json` is compact JSON
    // text ("null" for an event without data). Fails only when the page can
    // no longer be reached (shutting down).
    virtual std::expected<void, std::string> deliver_event(std::string_view name, std::string payload_json) = 0;
};

}  // namespace solvani
