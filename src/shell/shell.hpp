#pragma once

// The desktop program around the back end: setup (data folder, state,
// window, tray, start-up links, the engine start) and the exit path.

#include <QObject>
#include <expected>
#include <memory>
#include <string>
#include <vector>

class QSystemTrayIcon;
class QWebEngineProfile;

namespace solvani {

class App;
class CredentialStore;
class MainWindow;
class PageBridge;
class QtDesktop;
struct AppContext;

class Shell final : public QObject {
    Q_OBJECT
public:
    explicit Shell(const AppContext& context);
    ~Shell() override;

    // Once, on the GUI thread, before the event loop runs. `args` are the
    // program's arguments, the program path first. An error ends the start
    // before the tray and the engine exist.
    [[nodiscard]] std::expected<void, std::string> setup(const std::vector<std::string>& args);

    // A later launch of the program, its arguments with the program path first.
    void second_launch(const std::vector<std::string>& args);

    // After the event loop has ended: the window and the tray go, the engine
    // is stopped and every back-end thread has finished when it returns.
    void exit_path();

private:
    struct Backend;

    // The tray, then the engine's start and the provisioning loop.
    void start_beside_page();
    void build_tray();
    void arm_start_links(std::vector<std::string> links);
    void first_page_call();
    void release_start_links();

    const AppContext& context_;
    // Shut down by exit_path and destroyed after the window that calls it.
    std::unique_ptr<Backend> backend_;
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<MainWindow> window_;
    PageBridge* bridge_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;

    // Links given at start-up wait for at least 2 s and for the page's first
    // command call, so that the page has subscribed when they arrive.
    std::vector<std::string> start_links_;
    bool start_delay_over_ = false;
    bool page_called_ = false;
};

}  // namespace solvani
