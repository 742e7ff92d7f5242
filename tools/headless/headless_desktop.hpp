#pragma once

// The desktop of the headless host: every request of the core becomes one
// line on standard output, and file dialogs answer from a queue that the
// harness fills.
//
// A slow desktop can be played: with a delay, the window's requests and the
// events to the page are carried out one after the other on a window thread
// of the desktop's own, each taking that long, as a busy window thread
// would. The headless window never has the keyboard focus.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/desktop.hpp"
#include "line_writer.hpp"

namespace solvani {

class HeadlessDesktop final : public Desktop {
public:
    explicit HeadlessDesktop(LineWriter& out, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~HeadlessDesktop() override;
    HeadlessDesktop(const HeadlessDesktop&) = delete;
    HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

    void show_window() override;
    void hide_window() override;
    void minimize_window() override;
    void request_attention(Attention kind) override;
    void request_attention_unless_focused(Attention kind) override;
    void set_always_on_top(bool on_top) override;
    void resize_window(double logical_width) override;

    void notify(std::string_view title, std::string_view body) override;
    // Prints the link at once (the opener needs no window) and succeeds.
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
    // From here on events are refused, as they are while the program exits;
    // what the window still has to do is done at once.
    void close_page();

private:
    void window_line(std::string_view op, std::string value_json);
    // The line as the window thread writes it: at once without a delay.
    void by_window(std::string line);
    void window_loop();
    std::optional<std::filesystem::path> next_answer();
    void dialog_line(std::string_view kind, const FileDialog& dialog);

    LineWriter& out_;
    std::mutex dialog_mutex_;
    std::deque<std::optional<std::string>> answers_;
    std::atomic<bool> page_open_{true};
    std::atomic<bool> dialog_lines_{false};

    const std::chrono::milliseconds delay_;
    std::mutex window_mutex_;
    std::condition_variable window_wake_;
    std::deque<std::string> window_queue_;
    bool window_busy_ = false;
    bool hurry_ = false;
    bool closing_ = false;
    std::thread window_thread_;  // only with a delay
};

}  // namespace solvani
