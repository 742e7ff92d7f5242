#pragma once

// The object the page reaches as "shell" over Qt WebChannel: command calls
// go to the dispatcher, replies and events come back as signals. It lives
// on the GUI thread and never waits: a call is handed to the command thread
// or a worker, and the answer is posted back.

#include <QObject>
#include <QString>
#include <functional>

class QWebEnginePage;

namespace solvani {

class App;
class QtDesktop;
struct AppContext;

class PageBridge final : public QObject {
    Q_OBJECT
public:
    PageBridge(App& app, QtDesktop& desktop, const AppContext& context, QWebEnginePage& page,
               std::function<void()> on_first_call, QObject* parent);

    // The page's command call; the arguments as JSON text.
    Q_INVOKABLE void call(int id, const QString& command, const QString& args_json);

signals:
    void replied(int id, bool ok, const QString& json);
    void event_raised(const QString& name, const QString& payload_json);

private:
    [[nodiscard]] bool from_own_page() const;

    App& app_;
    QtDesktop& desktop_;
    const AppContext& context_;
    QWebEnginePage& page_;
    std::function<void()> on_first_call_;
};

// The scripts that place the bridge into the page's global scope before the
// page's script runs, with the page's policy.
[[nodiscard]] QString bridge_scripts(const AppContext& context);

}  // namespace solvani
