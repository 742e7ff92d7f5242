/*
 * Keeps one program per user by means of a named local socket. A new launch first calls
 * `hand_over`; if nobody answers on the name, it calls `listen` and becomes the running instance.
 * The message is one line of JSON with the arguments and working folder, and the answer is the
 * line "ok" or "no". The sending side blocks with time limits, while the receiving side works from
 * socket signals on the event loop.
 */
#include "shell/single_instance.hpp"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "json/json_text_reader.hpp"
#include "json/json_writer.hpp"

namespace solvani {
namespace {

constexpr int kHandOverMs = 5000;
// A launch message is a few links; anything longer is not one of ours.
constexpr qint64 kMaxMessage = 1 << 20;

// Both sides must arrive at the same name, so it depends only on the id and the user's
// environment. With the id "x" and the runtime folder /run/user/1000 it is
// /run/user/1000/x.instance; without a usable folder, user 1000 gets x-1000.instance in the
// temporary folder, which users may share.
QString socket_name(std::string_view app_id) {
    const QString id = QString::fromUtf8(app_id.data(), static_cast<qsizetype>(app_id.size()));
#ifdef _WIN32
    // Pipe names are machine-wide: the user's name keeps them apart.
    return id + QLatin1Char('-') + qEnvironmentVariable("USERNAME");
#else
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime + QLatin1Char('/') + id + ".instance";
    return QDir::tempPath() + QLatin1Char('/') + id + QLatin1Char('-') + QString::number(::getuid()) + ".instance";
#endif
}

// The closing newline marks the end of the message for the receiver. Line breaks inside an
// argument are escaped by JSON and cannot end it early.
std::string launch_message(const std::vector<std::string>& args, const std::string& working_folder) {
    JsonValue msg = JsonValue::object();
    msg["args"] = JsonValue::array();
    for (const auto& a : args) msg["args"].push_back(a);
    msg["cwd"] = working_folder;
    JsonWriter w(JsonWriter::Layout::Compact);
    w.generic(msg);
    return w.take() + "\n";
}

}  // namespace

SingleInstance::SingleInstance(std::string_view app_id, QObject* parent)
    : QObject(parent), name_(socket_name(app_id)) {}

SingleInstance::HandOver SingleInstance::hand_over(const std::vector<std::string>& args,
                                                   const std::string& working_folder) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    // A connection that fails or takes longer than 5 s counts as nobody running.
    if (!socket.waitForConnected(kHandOverMs)) return HandOver::NoneRunning;
    const std::string msg = launch_message(args, working_folder);
    socket.write(msg.data(), static_cast<qint64>(msg.size()));
    if (!socket.waitForBytesWritten(kHandOverMs)) return HandOver::Failed;
    // The running instance answers once it has the arguments.
    QByteArray answer;
    // The answer may come in pieces, so reading goes on until a newline; the 5 s limit starts anew
    // for each piece.
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(kHandOverMs)) return HandOver::Failed;
        answer += socket.readAll();
    }
    return answer.startsWith("ok\n") ? HandOver::Delivered : HandOver::Failed;
}

std::optional<std::string> SingleInstance::listen(Handler on_launch) {
    on_launch_ = std::move(on_launch);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Call this only after `hand_over` has returned NoneRunning, since a failed first attempt
    // removes whatever holds the name before the single retry.
    if (!server_->listen(name_)) {
        // Left behind by a program that ended without closing it: nobody answered.
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_)) return server_->errorString().toStdString();
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept_launches);
    return std::nullopt;
}

void SingleInstance::accept_launches() {
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that never finishes its message is dropped.
        QTimer::singleShot(kHandOverMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > kMaxMessage) {
                socket->abort();
                return;
            }
            // The signal comes with each piece of data; an unfinished line stays in the socket
            // until the rest arrives.
            if (!socket->canReadLine()) return;
            const QByteArray line = socket->readLine(kMaxMessage).trimmed();
            auto msg = parse_json_value(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
            std::vector<std::string> args;
            std::string cwd;
            bool readable = msg && msg->is_object() && msg->contains("args") && (*msg)["args"].is_array();
            if (readable) {
                for (const auto& a : (*msg)["args"]) {
                    // Arguments that are not strings are left out without refusing the message,
                    // and a missing working folder is passed on as empty text.
                    if (a.is_string()) args.push_back(a.get<std::string>());
                }
                if (msg->contains("cwd") && (*msg)["cwd"].is_string()) cwd = (*msg)["cwd"].get<std::string>();
            }
            // The answer goes out before the handler runs, so the other program need not wait for
            // it; "ok" says the message was understood, not that the links were handled.
            socket->write(readable ? "ok\n" : "no\n");
            socket->flush();
            socket->disconnectFromServer();
            if (readable) on_launch_(std::move(args), std::move(cwd));
        });
    }
}

}  // namespace solvani
