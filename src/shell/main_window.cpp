/*
 * Hosts the web page in one window and narrows what can be done with it: navigation stays on one
 * origin, a close request becomes a minimise or a hide, and zoom input is swallowed before the
 * view gets it. The view is a child of the window and the page a child of the view, so both are
 * destroyed with it. Choices made elsewhere come in through two callbacks, one asked at a close
 * request and one told about activation.
 */
#include "shell/main_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QVBoxLayout>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineView>
#include <QWheelEvent>
#include <cstdio>

#include "shell/app_context.hpp"

namespace solvani {
namespace {

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// The context is kept by reference and must outlive the page.
ShellPage::ShellPage(const AppContext& context, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), context_(context) {}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    // The page has no frames, and never leaves its own origin.
    return is_main_frame && url.scheme() == qtext(context_.page_scheme) && url.host() == qtext(context_.page_host);
}

// A null page makes the engine drop the request for a new window.
QWebEnginePage* ShellPage::createWindow(WebWindowType) { return nullptr; }

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                         const QString& source) {
    if (level != ErrorMessageLevel) return;
    std::fprintf(stderr, "solvani: page error: %s (%s:%d)\n", message.toUtf8().constData(),
                 source.toUtf8().constData(), line);
}

// Both callbacks are called without a test, so neither may be empty. view_ is declared before
// page_ in the class because the page takes the view as its parent.
MainWindow::MainWindow(const AppContext& context, QWebEngineProfile* profile, std::function<CloseTo()> close_to,
                       std::function<void(bool)> on_focus)
    : view_(new QWebEngineView(this)), page_(new ShellPage(context, profile, view_)),
      close_to_(std::move(close_to)), on_focus_(std::move(on_focus)) {
    setObjectName(qtext(context.window.label));
    setWindowTitle(qtext(context.window.title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->setPage(page_);
    // Sends right clicks to show_context_menu instead of the view's own menu.
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, &MainWindow::show_context_menu);
    resize(static_cast<int>(context.window.width), static_cast<int>(context.window.height));
    setMinimumSize(static_cast<int>(context.window.min_width), static_cast<int>(context.window.min_height));
    // The view's own input widget is created and replaced by the engine, so
    // the zoom keys are caught for the whole application.
    qApp->installEventFilter(this);
}

void MainWindow::show_main() {
    // Clears only the minimised bit, so a maximised window comes back maximised.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::set_always_on_top(bool on_top) {
    if (on_top == windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return;
    // Read before the flag changes, because afterwards it would be false; a window hidden in the
    // tray must stay hidden.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
    // Changing a flag hides the window.
    if (visible) show();
}

void MainWindow::set_logical_width(double width) {
    // The minimum size still applies: with the default settings a width of 300 ends up as 340.
    const int height = this->height() > 0 ? this->height() : 640;
    resize(static_cast<int>(width), height);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing never ends the program: only the tray's "Esci" does.
    event->ignore();
    if (close_to_() == CloseTo::Tray) {
        hide();
    } else {
        showMinimized();
    }
}

void MainWindow::changeEvent(QEvent* event) {
    // This event comes both when the window gains and when it loses activation; isActiveWindow()
    // tells which.
    if (event->type() == QEvent::ActivationChange) on_focus_(isActiveWindow());
    QWidget::changeEvent(event);
}

// Returning true stops the event, and false lets it go on to its receiver.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    bool zoom = false;
    switch (event->type()) {
    case QEvent::Wheel:
        zoom = static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier);
        break;
    case QEvent::NativeGesture:
        zoom = static_cast<QNativeGestureEvent*>(event)->gestureType() == Qt::ZoomNativeGesture;
        break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: {
        auto* key = static_cast<QKeyEvent*>(event);
        const int k = key->key();
        zoom = key->modifiers().testFlag(Qt::ControlModifier) &&
               (k == Qt::Key_Plus || k == Qt::Key_Minus || k == Qt::Key_Equal || k == Qt::Key_0);
        break;
    }
    default:
        // Only input events are looked at: others reach objects that are
        // still being built or already being destroyed.
        return false;
    }
    if (!zoom) return false;
    // The filter also sees events of other windows and of objects that are not widgets; only this
    // window and its descendants are held back.
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget != nullptr && (widget == this || isAncestorOf(widget));
}

void MainWindow::show_context_menu(const QPoint& at) {
    // Editing only: no inspector, no navigation, no saving of the page.
    static const QWebEnginePage::WebAction kept[] = {
        QWebEnginePage::Undo, QWebEnginePage::Redo,  QWebEnginePage::Cut,
        QWebEnginePage::Copy, QWebEnginePage::Paste, QWebEnginePage::SelectAll,
    };
    QMenu* menu = view_->createStandardContextMenu();
    // actions() returns its list by value, so removing from the menu does not disturb the loop.
    for (QAction* action : menu->actions()) {
        bool keep = false;
        // Actions are matched by pointer with the page's own. Separators match none of them and
        // are removed too.
        for (auto a : kept) keep = keep || page_->action(a) == action;
        if (!keep) menu->removeAction(action);
    }
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view_->mapToGlobal(at));
}

}  // namespace solvani
