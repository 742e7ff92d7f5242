#include "shell/shell.hpp"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/dial_links.hpp"
#include "app/engine_supervisor.hpp"
#include "app/provisioning_commands.hpp"
#include "platform/atomic_file.hpp"
#include "platform/credential_store.hpp"
#include "platform/describe_error.hpp"
#include "platform/path_utf8.hpp"
#include "platform/process.hpp"
#include "platform/user_folders.hpp"
#include "shell/app_context.hpp"
#include "shell/main_window.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_scheme.hpp"
#include "shell/qt_desktop.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLinkDelay = 2s;
constexpr double kPanelBesideWidth = 740;

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Beside the executable: resources/, icons/ and the engine.
std::filesystem::path program_folder() {
    auto self = current_executable_path();
    return self ? self->parent_path() : std::filesystem::path();
}

}  // namespace

struct Shell::Backend {
    QtDesktop desktop;
    std::unique_ptr<CredentialStore> credentials = make_system_credential_store();
    App app{desktop, *credentials, program_folder()};
};

Shell::Shell(const AppContext& context) : context_(context), backend_(std::make_unique<Backend>()) {}

Shell::~Shell() {
    // The page goes before its profile, and both before the back end they call.
    window_.reset();
    delete profile_;
    backend_.reset();
}

std::expected<void, std::string> Shell::setup(const std::vector<std::string>& args) {
    App& app = backend_->app;

    auto data = user_data_folder(context_.identifier);
    if (!data) return std::unexpected("no per-user data folder: " + describe_error(data.error()));
    std::error_code ec;
    std::filesystem::create_directories(*data, ec);
    if (ec) return std::unexpected(path_utf8(*data) + ": " + describe_error(ec));
    app.manage(app_state_new(*data));
    AppState& state = app.state();

    // The page's storage (its two local-storage entries) stays with the data.
    profile_ = new QWebEngineProfile(QStringLiteral("main"));
    profile_->setPersistentStoragePath(QString::fromStdU16String((*data / "webview").u16string()));
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->installUrlSchemeHandler(QByteArray(context_.page_scheme.data(),
                                                 static_cast<qsizetype>(context_.page_scheme.size())),
                                      new PageSchemeHandler(context_, profile_));
    QWebEngineScript bridge_script;
    bridge_script.setName(QStringLiteral("solvani-bridge"));
    bridge_script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge_script.setWorldId(QWebEngineScript::MainWorld);
    bridge_script.setRunsOnSubFrames(false);
    bridge_script.setSourceCode(bridge_scripts(context_));

    window_ = std::make_unique<MainWindow>(
        context_, profile_, [&state] { return state.window_prefs.get().close_to; },
        [this](bool focused) { backend_->desktop.set_focused(focused); });
    window_->setWindowIcon(QIcon(QStringLiteral(":/solvani/icons/128x128.png")));
    ShellPage& page = window_->page();
    page.scripts().insert(bridge_script);
    auto* channel = new QWebChannel(&page);
    bridge_ = new PageBridge(app, backend_->desktop, context_, page, [this] { first_page_call(); }, &page);
    channel->registerObject(QStringLiteral("shell"), bridge_);
    page.setWebChannel(channel, QWebEngineScript::MainWorld);

    std::vector<std::string> links;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (is_dial_link(args[i])) links.push_back(args[i]);
    }
    if (!links.empty()) arm_start_links(std::move(links));

    backend_->desktop.attach(window_.get(), bridge_, nullptr);

    const bool beside = state.key_panel.with([](const KeyPanelStore& k) { return k.panel.side; });
    if (beside) window_->set_logical_width(kPanelBesideWidth);
    if (state.window_prefs.get().always_on_top) window_->set_always_on_top(true);

    const QString start = qtext(context_.page_scheme) + QStringLiteral("://") + qtext(context_.page_host) +
                          QLatin1Char('/') + qtext(context_.window.start_page);
    page.load(QUrl(start));
    window_->show();
    // The tray and the start-up threads come on the event loop's first turn:
    // the window's first paint and the page's load need none of them, and
    // the web engine starts its page process meanwhile. The page's first
    // command arrives only later, from that process.
    QTimer::singleShot(0, this, [this] { start_beside_page(); });
    return {};
}

void Shell::start_beside_page() {
    build_tray();
    backend_->desktop.attach(window_.get(), bridge_, tray_);
    App& app = backend_->app;
    if (auto started = begin_engine_start(app); !started) {
        std::fputs("failed to spawn thread\n", stderr);
        std::exit(1);
    }
    if (auto started = begin_provisioning_loop(app); !started) {
        std::fputs("failed to spawn thread\n", stderr);
        std::exit(1);
    }
}

void Shell::second_launch(const std::vector<std::string>& args) {
    // Launches are taken from the event loop, which runs only after setup.
    if (backend_->app.try_state() != nullptr) on_second_instance(backend_->app, args);
}

void Shell::build_tray() {
    auto* menu = new QMenu(window_.get());
    QAction* show = menu->addAction(QStringLiteral("Apri Solvani"));
    show->setObjectName(QStringLiteral("show"));
    QAction* quit = menu->addAction(QStringLiteral("Esci"));
    quit->setObjectName(QStringLiteral("quit"));
    connect(show, &QAction::triggered, this, [this] { window_->show_main(); });
    // exit, not quit: quit first asks every window to close, and the main
    // window refuses (closing only hides or minimises it).
    connect(quit, &QAction::triggered, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);

    tray_ = new QSystemTrayIcon(window_->windowIcon(), this);
    tray_->setObjectName(QStringLiteral("main"));
    tray_->setToolTip(QStringLiteral("Solvani"));
    tray_->setContextMenu(menu);
    // The menu opens on the right button only; a left click shows the window.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) window_->show_main();
    });
    tray_->show();
}

void Shell::arm_start_links(std::vector<std::string> links) {
    start_links_ = std::move(links);
    QTimer::singleShot(kStartLinkDelay, this, [this] {
        start_delay_over_ = true;
        release_start_links();
    });
}

void Shell::first_page_call() {
    page_called_ = true;
    release_start_links();
}

void Shell::release_start_links() {
    if (start_links_.empty() || !start_delay_over_ || !page_called_) return;
    handle_dial_uris(backend_->app, std::exchange(start_links_, {}));
}

void Shell::exit_path() {
    if (tray_) tray_->hide();
    if (window_) window_->hide();
    backend_->desktop.close();
    // The engine's exit path, then every back-end thread (the engine's
    // readers and starts included) joined: nothing runs on the back end
    // once this returns, so it can go with the shell.
    backend_->app.shutdown();
}

}  // namespace solvani
