// solvani: the desktop program.
//
//   solvani [LINK...]          start, or hand the links to the running program
//   solvani --register-links   make the desktop open tel:, callto: and sip:
//                              links with this program (an installation step)

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QThread>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "shell/app_context.hpp"
#include "shell/link_registration.hpp"
#include "shell/page_files.hpp"
#include "shell/page_scheme.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace solvani {
namespace {

constexpr unsigned kContextStack = 8U * 1024U * 1024U;

// The context is built once, on a thread of its own with a large stack.
std::optional<AppContext> build_context_thread() {
    std::optional<AppContext> context;
    bool failed = false;
    QThread* thread = QThread::create([&] {
        try {
            context = build_app_context(embedded_page_files());
        } catch (...) {
            failed = true;
        }
    });
    thread->setStackSize(kContextStack);
    thread->start();
    if (!thread->isRunning() && !thread->isFinished()) {
        delete thread;
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(1);
    }
    thread->wait();
    delete thread;
    if (failed || !context) {
        std::fputs("the application context failed while it was being created\n", stderr);
        std::exit(1);
    }
    return context;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 2 && args[1] == "--register-links") {
        auto self = current_executable_path();
        auto done = self ? register_dial_links(*self) : std::unexpected(std::string("cannot locate the program"));
        if (!done) {
            std::fprintf(stderr, "solvani: %s\n", done.error().c_str());
            return 1;
        }
        return 0;
    }

    // Qt sees no argument of ours: links are not options for it.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The web engine's start-up report is for its own developers.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));

    const std::optional<AppContext> context = build_context_thread();
    register_page_scheme(*context);
    QApplication qapp(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("solvani"));
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(context->identifier);
    switch (instance.hand_over(args, QDir::currentPath().toStdString())) {
    case SingleInstance::HandOver::Delivered:
        return 0;
    case SingleInstance::HandOver::Failed:
        std::fputs("errore durante l'avvio di Solvani: the running program does not answer\n", stderr);
        return 1;
    case SingleInstance::HandOver::NoneRunning:
        break;
    }

    Shell shell(*context);
    // Later launches hand their links over from here on.
    auto refused = instance.listen([&shell](std::vector<std::string> launch, std::string) { shell.second_launch(launch); });
    if (refused) {
        std::fprintf(stderr, "errore durante l'avvio di Solvani: %s\n", refused->c_str());
        return 1;
    }
    if (auto ready = shell.setup(args); !ready) {
        std::fprintf(stderr, "Solvani setup failed: %s\n", ready.error().c_str());
        return 1;
    }
    const int status = QApplication::exec();
    shell.exit_path();
    return status;
}

}  // namespace
}  // namespace solvani

int main(int argc, char** argv) { return solvani::run(argc, argv); }
