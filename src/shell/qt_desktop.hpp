#pragma once

// The desktop of the Qt shell. Every window request is posted to the GUI
// thread and returns at once; only the two file dialogs wait, on the worker
// that asked. A link is opened by the system's opener on the caller's thread.
// Once the program has begun to exit (`close`), requests are dropped, events
// refused and waiting dialogs answered as cancelled.

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "app/desktop.hpp"

class QSystemTrayIcon;

namespace solvani {

class MainWindow;
class PageBridge;

class QtDesktop final : public Desktop {
public:
    QtDesktop();
    ~QtDesktop() override;

    // GUI thread, at setup.
    void attach(MainWindow* window, PageBridge* bridge, QSystemTrayIcon* tray);
    // GUI thread, when the event loop has ended.
    void close();

    // Runs `work` on the GUI thread later; dropped once closed.
    void post(std::function<void()> work);

    void show_window() override;
    void hide_window() override;
    void minimize_window() override;
    void request_attention(Attention kind) override;
    void request_attention_unless_focused(Attention kind) override;
    void set_always_on_top(bool on_top) override;
    void resize_window(double logical_width) override;

    void notify(std::string_view title, std::string_view body) override;
    std::expected<void, std::string> open_url(std::string_view url) override;

    [[nodiscard]] std::optional<std::filesystem::path> open_file_dialog(const FileDialog& dialog) override;
    [[nodiscard]] std::optional<std::filesystem::path> save_file_dialog(const FileDialog& dialog) override;

    std::expected<void, std::string> deliver_event(std::string_view name, std::string payload_json) override;

    // The window reports its focus here (GUI thread).
    void set_focused(bool focused) { focused_.store(focused); }

private:
    using Answer = std::promise<std::optional<std::filesystem::path>>;
    std::optional<std::filesystem::path> run_dialog(bool save, const FileDialog& dialog);
    void answer(const std::shared_ptr<Answer>& pending, std::optional<std::filesystem::path> path);

    // Lives on the GUI thread; posted work runs in its context.
    std::unique_ptr<QObject> gui_;
    QPointer<MainWindow> window_;
    QPointer<PageBridge> bridge_;
    QPointer<QSystemTrayIcon> tray_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> focused_{false};
    std::mutex dialogs_mutex_;
    std::vector<std::shared_ptr<Answer>> dialogs_;
};

}  // namespace solvani
