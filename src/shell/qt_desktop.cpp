/*
 * Carries requests from worker threads over to the GUI thread, which alone may touch the window,
 * the tray and the page bridge. Most methods wrap their work in a lambda and hand it to `post`,
 * which queues it and returns. File dialogs use the same queue, but the asking thread then waits
 * on a future. `closed_` and the list of waiting dialogs tie this to the exit: once `close` has
 * run, queued work does nothing and no worker is left waiting.
 */
#include "shell/qt_desktop.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <algorithm>

#include "platform/url_opener.hpp"
#include "shell/main_window.hpp"
#include "shell/page_bridge.hpp"

namespace solvani {
namespace {

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Builds Qt's filter syntax: a filter named "Audio" with the extensions wav and mp3 becomes "Audio
// (*.wav *.mp3)", and several filters are joined with ";;". Extensions are therefore expected
// without a dot.
QString filter_text(const FileDialog& dialog) {
    QStringList filters;
    for (const auto& f : dialog.filters) {
        QStringList patterns;
        for (const auto& ext : f.extensions) patterns << QStringLiteral("*.") + qtext(ext);
        filters << qtext(f.name) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
    }
    return filters.join(QStringLiteral(";;"));
}

}  // namespace

QtDesktop::QtDesktop() : gui_(std::make_unique<QObject>()) {}

QtDesktop::~QtDesktop() = default;

void QtDesktop::attach(MainWindow* window, PageBridge* bridge, QSystemTrayIcon* tray) {
    window_ = window;
    bridge_ = bridge;
    tray_ = tray;
}

void QtDesktop::close() {
    // The flag is set before the list is taken. `run_dialog` tests it under the same mutex, so a
    // dialog either is in the list by the swap and gets answered here, or sees the flag and never
    // waits.
    closed_.store(true);
    std::vector<std::shared_ptr<Answer>> waiting;
    {
        std::lock_guard guard(dialogs_mutex_);
        waiting.swap(dialogs_);
    }
    for (auto& d : waiting) d->set_value(std::nullopt);
}

void QtDesktop::post(std::function<void()> work) {
    if (closed_.load()) return;
    QMetaObject::invokeMethod(gui_.get(), [this, work = std::move(work)] {
        // Tested again when the work runs, because `close` may have come while it sat in the
        // queue.
        if (!closed_.load()) work();
    }, Qt::QueuedConnection);
}

void QtDesktop::show_window() {
    post([this] {
        if (window_) window_->show_main();
    });
}

void QtDesktop::hide_window() {
    post([this] {
        if (window_) window_->hide();
    });
}

void QtDesktop::minimize_window() {
    post([this] {
        if (window_) window_->showMinimized();
    });
}

void QtDesktop::request_attention(Attention kind) {
    post([this, kind] {
        // 0 keeps asking until the window is activated.
        if (window_) QApplication::alert(window_, kind == Attention::Critical ? 0 : 3000);
    });
}

void QtDesktop::request_attention_unless_focused(Attention kind) {
    // Asked on the GUI thread, after the window requests posted before it.
    post([this, kind] {
        if (window_ && !focused_.load()) QApplication::alert(window_, kind == Attention::Critical ? 0 : 3000);
    });
}

void QtDesktop::set_always_on_top(bool on_top) {
    post([this, on_top] {
        if (window_) window_->set_always_on_top(on_top);
    });
}

void QtDesktop::resize_window(double logical_width) {
    post([this, logical_width] {
        if (window_) window_->set_logical_width(logical_width);
    });
}

void QtDesktop::notify(std::string_view title, std::string_view body) {
    // The text is copied into QStrings before posting; the views may no longer be valid when the
    // work runs.
    post([this, title = qtext(title), body = qtext(body)] {
        if (tray_) tray_->showMessage(title, body, tray_->icon());
    });
}

std::expected<void, std::string> QtDesktop::open_url(std::string_view url) { return open_url_with_system(url); }

std::optional<std::filesystem::path> QtDesktop::open_file_dialog(const FileDialog& dialog) {
    return run_dialog(false, dialog);
}

std::optional<std::filesystem::path> QtDesktop::save_file_dialog(const FileDialog& dialog) {
    return run_dialog(true, dialog);
}

std::optional<std::filesystem::path> QtDesktop::run_dialog(bool save, const FileDialog& dialog) {
    // Shared between the list and the posted work, so the promise outlives whichever of them lets
    // go first.
    auto pending = std::make_shared<Answer>();
    auto chosen = pending->get_future();
    {
        std::lock_guard guard(dialogs_mutex_);
        if (closed_.load()) return std::nullopt;
        dialogs_.push_back(pending);
    }
    // If `close` gets in before this post, the work is dropped, but the promise is already listed
    // and is answered there. Must not be called on the GUI thread: the wait below would keep the
    // dialog from ever opening.
    post([this, pending, save, title = qtext(dialog.title), name = qtext(dialog.default_name),
          filter = filter_text(dialog)] {
        const QString path = save ? QFileDialog::getSaveFileName(window_, title, name, filter)
                                  : QFileDialog::getOpenFileName(window_, title, QString(), filter);
        answer(pending, path.isEmpty() ? std::nullopt
                                       : std::optional(std::filesystem::path(path.toStdU16String())));
    });
    return chosen.get();
}

void QtDesktop::answer(const std::shared_ptr<Answer>& pending, std::optional<std::filesystem::path> path) {
    std::lock_guard guard(dialogs_mutex_);
    // Being in the list is the right to answer. A promise takes one value and throws on a second,
    // so whoever removes the entry sets it.
    const auto it = std::find(dialogs_.begin(), dialogs_.end(), pending);
    if (it == dialogs_.end()) return;  // already answered by close()
    dialogs_.erase(it);
    pending->set_value(std::move(path));
}

std::expected<void, std::string> QtDesktop::deliver_event(std::string_view name, std::string payload_json) {
    if (closed_.load()) return std::unexpected(std::string("the page is closed"));
    post([this, name = qtext(name), payload = QString::fromStdString(payload_json)] {
        if (bridge_) emit bridge_->event_raised(name, payload);
    });
    // Success means the event was queued, not that the page has received it.
    return {};
}

}  // namespace solvani
