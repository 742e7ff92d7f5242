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
    return path_from_utf8(*answer);
}

void HeadlessDesktop::dialog_line(std::string_view kind, const FileDialog& dialog) {
    if (!dialog_lines_.load()) return;
    // Not named quoted: std::quoted would win for a std::string argument.
    const auto text_json = [](std::string_view text) { return quoted(text); };
    std::string filters = "[";
    for (const auto& f : dialog.filters) {
        if (filters.size() > 1) filters += ',';
        filters += R"({"name":)" + text_json(f.name) + R"(,"extensions":[)";
        for (std::size_t i = 0; i < f.extensions.size(); ++i) filters += (i ? "," : "") + text_json(f.extensions[i]);
        filters += "]}";
    }
    filters += ']';
    out_.post(R"({"desktop":"dialog","kind":)" + text_json(kind) + R"(,"title":)" + text_json(dialog.title) +
              R"(,"filters":)" + filters + R"(,"default_name":)" + text_json(dialog.default_name) + "}");
}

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

std::expected<void, std::string> HeadlessDesktop::deliver_event(std::string_view name, std::string payload_json) {
    if (!page_open_.load()) return std::unexpected(std::string("the page is closed"));
    out_.post(R"({"event":)" + quoted(name) + R"(,"payload":)" + payload_json + "}");
    return {};
}

}  // namespace solvani
