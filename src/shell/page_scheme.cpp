/*
 * Serves the embedded page table to the web engine under the program's own scheme. The scheme is
 * registered once, before the application object exists; afterwards a handler installed on a
 * profile receives the requests. It checks method and host, looks the path up in the table, and
 * either replies with the bytes or fails the job.
 */
#include "shell/page_scheme.hpp"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace solvani {

void register_page_scheme(const AppContext& context) {
    QWebEngineUrlScheme scheme(QByteArray(context.page_scheme.data(), static_cast<qsizetype>(context.page_scheme.size())));
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // A secure context, as a page on localhost would be: the clipboard and
    // the other page facilities that ask for one keep working.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

PageSchemeHandler::PageSchemeHandler(const AppContext& context, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), context_(context) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET" || url.host().toStdString() != context_.page_host) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The decoded path keeps its leading slash and leaves out any query, so it has the form of the
    // table's keys, such as "/index.html".
    const std::string key = url.path(QUrl::FullyDecoded).toStdString();
    auto bytes = context_.page_files->fetch(key);
    if (!bytes) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The reply is read after this method returns, so the buffer belongs to the job and goes with
    // it.
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
    buffer->open(QIODevice::ReadOnly);
    const std::string_view type = page_content_type(key);
    job->reply(QByteArray(type.data(), static_cast<qsizetype>(type.size())), buffer);
}

}  // namespace solvani
