// The baseline of the start-up benchmark: a bare Qt WebEngine page with one
// QWebChannel object, started the way the program starts its own; the page
// calls the object once and marks itself ready when the answer comes.

#include <QApplication>
#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

class Bare final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString ping(const QString& text) { return text; }
};

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    (void)argc;
    QApplication app(qt_argc, qt_argv);
    QWebEngineView view;
    auto* page = new QWebEnginePage(&view);
    view.setPage(page);
    QFile channel_js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channel_js.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setSourceCode(QString::fromUtf8(channel_js.readAll()) + QStringLiteral(R"(;
        new QWebChannel(qt.webChannelTransport, (ch) => {
          ch.objects.bare.ping('x', () => {
            const mark = () => { document.body.dataset.ready = '1'; };
            if (document.body) mark(); else addEventListener('DOMContentLoaded', mark);
          });
        });)"));
    page->scripts().insert(script);
    auto* channel = new QWebChannel(page);
    Bare bare;
    channel->registerObject(QStringLiteral("bare"), &bare);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    page->setHtml(QStringLiteral("<!DOCTYPE html><html><body>bare</body></html>"));
    view.setWindowTitle(QStringLiteral("Bare"));
    view.resize(380, 640);
    view.show();
    return QApplication::exec();
}

#include "bare_page.moc"
