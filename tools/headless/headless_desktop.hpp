#pragma once

// The desktop of the headless host: every request of the core becomes one
// line on standard output, and file dialogs answer from a queue that the
// harness fills.

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "app/desktop.hpp"
#include "line_writer.hpp"

namespace solvani {

class HeadlessDesktop final : public Desktop {
public:
    explicit HeadlessDesktop(LineWriter& out) : out_(out) {}

    void show_window() override;
    void hide_window() override;
    void minimize_window() override;
    void request_attention(Attention kind) override;
    void set_always_on_top(bool on_top) override;
    void resize_window(double logical_width) override;
    [[nodiscard]] bool has_focus() const override { return false; }

    void notify(std::string_view title, std::string_view body) override;
    // Prints the link and succeeds.
    std::expected<void, std::string> open_url(std::string_view url) override;

    [[nodiscard]] std::optional<std::filesystem::path> open_file_dialog(const FileDialog& dialog) override;
    [[nodiscard]] std::optional<std::filesystem::path> save_file_dialog(const FileDialog& dialog) override;

    std::expected<void, std::string> deliver_event(std::string_view name, std::string payload_json) override;

    // The next dialog's answer; nothing means the user cancels. Answers are
    // used in the order given; with none queued a dialog is cancelled.
    void queue_dialog_answer(std::optional<std::string> path);
    // Whether each dialog first prints what it shows:
    // {"desktop":"dialog","kind":"open"|"save","title":...,"filters":[{"name":...,"extensions":[...]}],"default_name":...}
    void set_dialog_lines(bool on) { dialog_lines_.store(on); }
    // From here on events are refused, as they are while the program exits.
    void close_page() { page_open_.store(false); }

private:
    void window_line(std::string_view op, std::string value_json);
    std::optional<std::filesystem::path> next_answer();
    void dialog_line(std::string_view kind, const FileDialog& dialog);

    LineWriter& out_;
    std::mutex dialog_mutex_;
    std::deque<std::optional<std::string>> answers_;
    std::atomic<bool> page_open_{true};
    std::atomic<bool> dialog_lines_{false};
};

}  // namespace solvani
