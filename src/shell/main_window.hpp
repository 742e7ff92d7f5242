#pragma once

// The window "main": the web view with the page, its close behaviour and
// the operations the back end asks of it.

#include <QWebEnginePage>
#include <QWidget>
#include <functional>

#include "settings/window_prefs.hpp"

class QWebEngineProfile;
class QWebEngineView;

namespace solvani {

struct AppContext;

// The page of the window: it stays on the program's own origin, opens no
// other window and reports the page's console errors on stderr.
class ShellPage final : public QWebEnginePage {
    Q_OBJECT
public:
    ShellPage(const AppContext& context, QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    const AppContext& context_;
};

class MainWindow final : public QWidget {
    Q_OBJECT
public:
    // `close_to` is read at each close request; `on_focus` hears every
    // change of the keyboard focus.
    MainWindow(const AppContext& context, QWebEngineProfile* profile, std::function<CloseTo()> close_to,
               std::function<void(bool)> on_focus);

    [[nodiscard]] ShellPage& page() const { return *page_; }
    [[nodiscard]] QWebEngineView& view() const { return *view_; }

    // Unminimise, show, focus: each attempted.
    void show_main();
    void set_always_on_top(bool on_top);
    // Keeps the logical height.
    void set_logical_width(double width);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_context_menu(const QPoint& at);

    QWebEngineView* view_;
    ShellPage* page_;
    std::function<CloseTo()> close_to_;
    std::function<void(bool)> on_focus_;
};

}  // namespace solvani
