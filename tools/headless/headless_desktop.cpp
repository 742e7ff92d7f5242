#include "headless_desktop.hpp"

#include "json/json_writer.hpp"

namespace solvani {
namespace {

std::string quoted(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace

void HeadlessDesktop::window_line(std::string_view op, std::string value_json) {
    out_.post(R"({"desktop":"window","op":)" + quoted(op) + R"(,"value":)" + value_json + "}");
}

void HeadlessDesktop::show_window() { window_line("show", "null"); }
void HeadlessDesktop::hide_window() { window_line("hide", "null"); }
void HeadlessDesktop::minimize_window() { window_line("minimize", "null"); }

void HeadlessDesktop::request_attention(Attention kind) {
    window_line("attention", quoted(kind == Attention::Critical ? "critical" : "informational"));
}

void HeadlessDesktop::set_always_on_top(bool on_top) { window_line("always-on-top", on_top ? "true" : "false"); }

void HeadlessDesktop::resize_window(double logical_width) { window_line("resize", format_f64(logical_width)); }

void HeadlessDesktop::notify(std::string_view title, std::string_view body) {
    out_.post(R"({"desktop":"notify","title":)" + quoted(title) + R"(,"body":)" + quoted(body) + "}");
}

void HeadlessDesktop::open_url(std::string_view url) {
    out_.post(R"({"desktop":"open-url","url":)" + quoted(url) + "}");
}

std::optional<std::filesystem::path> HeadlessDesktop::next_answer() {
    std::lock_guard guard(dialog_mutex_);
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    if (!answer) return std::nullopt;
    return std::filesystem::path(*answer);
}

std::optional<std::filesystem::path> HeadlessDesktop::open_file_dialog(const FileDialog&) { return next_answer(); }

std::optional<std::filesystem::path> HeadlessDesktop::save_file_dialog(const FileDialog&) { return next_answer(); }

void HeadlessDesktop::queue_dialog_answer(std::optional<std::string> path) {
    std::lock_guard guard(dialog_mutex_);
    answers_.push_back(std::move(path));
}

std::expected<void, std::string> HeadlessDesktop::deliver_event(std::string_view name, std::string payload_json) {
    if (!page_open_.load()) return std::unexpected(std::string("the page is closed"));
    out_.post(R"({"event":)" + quoted(name) + R"(,"payload":)" + payload_json + "}");
    return {};
}

}  // namespace solvani
