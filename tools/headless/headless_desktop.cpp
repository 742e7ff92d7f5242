/*
 * Turns desktop requests into JSON lines for a LineWriter. Window requests, notifications and page
 * events go through by_window, which posts at once or, with a delay, queues them for window_loop
 * to post one by one. Links and dialog descriptions skip that queue, so they can overtake lines
 * still waiting in it. The window queue and its flags are guarded by window_mutex_, the dialog
 * answers by dialog_mutex_.
 */
#include "headless_desktop.hpp"

#include "json/json_writer.hpp"
#include "platform/path_utf8.hpp"

namespace solvani {
namespace {

std::string quoted(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace

// Whether the thread is joinable later serves as the test for "has a delay", so it must not be
// started otherwise.
HeadlessDesktop::HeadlessDesktop(LineWriter& out, std::chrono::milliseconds delay) : out_(out), delay_(delay) {
    if (delay_.count() > 0) window_thread_ = std::thread([this] { window_loop(); });
}

// Lines still queued are posted, not dropped: closing_ ends the loop only once the queue is empty,
// and hurry_ spares the wait for each.
HeadlessDesktop::~HeadlessDesktop() {
    {
        std::lock_guard guard(window_mutex_);
        closing_ = true;
        hurry_ = true;
    }
    window_wake_.notify_all();
    if (window_thread_.joinable()) window_thread_.join();
}

void HeadlessDesktop::by_window(std::string line) {
    if (!window_thread_.joinable()) {
        out_.post(std::move(line));
        return;
    }
    {
        std::lock_guard guard(window_mutex_);
        window_queue_.push_back(std::move(line));
    }
    window_wake_.notify_all();
}

// With a delay of 200 ms, three lines queued together come out at about 200, 400 and 600 ms. If
// hurry_ is set at 250 ms, the last two follow at once.
void HeadlessDesktop::window_loop() {
    std::unique_lock lock(window_mutex_);
    for (;;) {
        window_wake_.wait(lock, [&] { return closing_ || !window_queue_.empty(); });
        // Woken with nothing queued means closing_ is set.
        if (window_queue_.empty()) return;
        // The wait releases the lock, so new lines may join the back meanwhile; the front one
        // stays in place until it is taken.
        window_busy_ = true;
        // Busy with this request for a while, unless told to hurry.
        window_wake_.wait_for(lock, delay_, [&] { return hurry_; });
        std::string line = std::move(window_queue_.front());
        window_queue_.pop_front();
        window_busy_ = false;
        // Posted with the lock held, so once close_page sees the queue empty, this line has
        // already been handed to the writer.
        out_.post(std::move(line));
        window_wake_.notify_all();
    }
}

// Events are refused first, so that the queue can drain. hurry_ stays set: later window requests
// are still posted, but without the delay. With no window thread the queue is empty and this
// returns at once.
void HeadlessDesktop::close_page() {
    page_open_.store(false);
    std::unique_lock lock(window_mutex_);
    hurry_ = true;
    window_wake_.notify_all();
    window_wake_.wait(lock, [&] { return window_queue_.empty() && !window_busy_; });
}

// value_json is inserted as it stands, so it must already be valid JSON. Hiding gives
// {"desktop":"window","op":"hide","value":null}.
void HeadlessDesktop::window_line(std::string_view op, std::string value_json) {
    by_window(R"({"desktop":"window","op":)" + quoted(op) + R"(,"value":)" + value_json + "}");
}

void HeadlessDesktop::show_window() { window_line("show", "null"); }
void HeadlessDesktop::hide_window() { window_line("hide", "null"); }
void HeadlessDesktop::minimize_window() { window_line("minimize", "null"); }

void HeadlessDesktop::request_attention(Attention kind) {
    window_line("attention", quoted(kind == Attention::Critical ? "critical" : "informational"));
}

// The headless window never has the focus.
void HeadlessDesktop::request_attention_unless_focused(Attention kind) { request_attention(kind); }

void HeadlessDesktop::set_always_on_top(bool on_top) { window_line("always-on-top", on_top ? "true" : "false"); }

void HeadlessDesktop::resize_window(double logical_width) { window_line("resize", format_f64(logical_width)); }

void HeadlessDesktop::notify(std::string_view title, std::string_view body) {
    by_window(R"({"desktop":"notify","title":)" + quoted(title) + R"(,"body":)" + quoted(body) + "}");
}

std::expected<void, std::string> HeadlessDesktop::open_url(std::string_view url) {
    out_.post(R"({"desktop":"open-url","url":)" + quoted(url) + "}");
    return {};
}

// An empty answer is taken off the queue too, so a cancelled dialog uses up its turn and the next
// dialog gets the next answer.
std::optional<std::filesystem::path> HeadlessDesktop::next_answer() {
    std::lock_guard guard(dialog_mutex_);
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    if (!answer) return std::nullopt;
    return path_from_utf8(*answer);
}

void HeadlessDesktop::dialog_line(std::string_view kind, const FileDialog& dialog) {
    if (!dialog_lines_.load()) return;
    // Not named quoted: std::quoted would win for a std::string argument.
    const auto text_json = [](std::string_view text) { return quoted(text); };
    std::string filters = "[";
    for (const auto& f : dialog.filters) {
        // Longer than the opening bracket means that a filter is already there, so a comma is due.
        if (filters.size() > 1) filters += ',';
        filters += R"({"name":)" + text_json(f.name) + R"(,"extensions":[)";
        for (std::size_t i = 0; i < f.extensions.size(); ++i) filters += (i ? "," : "") + text_json(f.extensions[i]);
        filters += "]}";
    }
    filters += ']';
    // An open dialog proposes no name.
    const std::string_view name = kind == "save" ? std::string_view(dialog.default_name) : std::string_view();
    out_.post(R"({"desktop":"dialog","op":)" + text_json(kind) + R"(,"title":)" + text_json(dialog.title) +
              R"(,"name":)" + text_json(name) + R"(,"filters":)" + filters + "}");
}

// Does not wait for an answer: it must be queued before the dialog is asked for, or the dialog
// counts as cancelled.
std::optional<std::filesystem::path> HeadlessDesktop::open_file_dialog(const FileDialog& dialog) {
    dialog_line("open", dialog);
    return next_answer();
}

std::optional<std::filesystem::path> HeadlessDesktop::save_file_dialog(const FileDialog& dialog) {
    dialog_line("save", dialog);
    return next_answer();
}

void HeadlessDesktop::queue_dialog_answer(std::optional<std::string> path) {
    std::lock_guard guard(dialog_mutex_);
    answers_.push_back(std::move(path));
}

// Success means the event was accepted; with a delay its line may still be waiting behind earlier
// window requests. payload_json goes in unescaped and must be valid JSON.
std::expected<void, std::string> HeadlessDesktop::deliver_event(std::string_view name, std::string payload_json) {
    if (!page_open_.load()) return std::unexpected(std::string("the page is closed"));
    by_window(R"({"event":)" + quoted(name) + R"(,"payload":)" + payload_json + "}");
    return {};
}

}  // namespace solvani
