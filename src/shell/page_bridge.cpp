/*
 * Carries command calls from the page to the dispatcher and brings the answers back as signals. A
 * reply may arrive after call() has returned; it is posted through the desktop and emitted with
 * the id of its call, which lets the page pair the two.
 */
#include "shell/page_bridge.hpp"

#include <QFile>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>

#include "app/dispatcher.hpp"
#include "json/json_text_reader.hpp"
#include "json/json_writer.hpp"
#include "shell/app_context.hpp"
#include "shell/qt_desktop.hpp"

namespace solvani {
namespace {

QString read_resource(const QString& name) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace

PageBridge::PageBridge(App& app, QtDesktop& desktop, const AppContext& context, QWebEnginePage& page,
                       std::function<void()> on_first_call, QObject* parent)
    : QObject(parent), app_(app), desktop_(desktop), context_(context), page_(page),
      on_first_call_(std::move(on_first_call)) {}

bool PageBridge::from_own_page() const {
    const QUrl url = page_.url();
    return url.scheme().toStdString() == context_.page_scheme && url.host().toStdString() == context_.page_host;
}

void PageBridge::call(int id, const QString& command, const QString& args_json) {
    // The bridge serves the program's own page only.
    if (!from_own_page()) return;
    // The member is emptied before the callback runs, so it runs once even if it leads back into
    // call().
    if (on_first_call_) std::exchange(on_first_call_, nullptr)();

    const std::string text = args_json.toStdString();
    CallArgs args = RawPayload{text};
    // Text that does not parse goes on as a raw payload, leaving the decision to the dispatcher.
    if (auto parsed = parse_json_value(text)) args = std::move(*parsed);
    // Becomes null when the bridge is destroyed, which drops a late reply. The desktop is a bare
    // pointer and must outlive pending replies.
    QPointer<PageBridge> self(this);
    QtDesktop* desktop = &desktop_;
    ReplyChannel reply([desktop, self, id](bool ok, std::string json) {
        desktop->post([self, id, ok, json = QString::fromStdString(json)] {
            if (self) emit self->replied(id, ok, json);
        });
    });
    dispatch_call(app_, CommandCall{command.toStdString(), std::move(args), std::move(reply)});
}

QString bridge_scripts(const AppContext& context) {
    std::string policy_json;
    append_json_string(policy_json, context.page_files->policy());
    // The text has the shape "library; bridge(bridge_qt, policy);", so bridge.js must be an
    // expression that yields a function, with no semicolon at its end.
    return read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral(";\n") +
           read_resource(QStringLiteral(":/solvani/bridge.js")) + QStringLiteral("(") +
           read_resource(QStringLiteral(":/solvani/bridge_qt.js")) + QStringLiteral(", ") +
           QString::fromStdString(policy_json) + QStringLiteral(");\n");
}

}  // namespace solvani
