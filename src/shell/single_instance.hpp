#pragma once

// One running program per user. A later launch hands its arguments and
// working folder to the running one over a local socket that only this
// user can reach, and ends.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLocalServer;

namespace solvani {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(std::vector<std::string> args, std::string working_folder)>;

    explicit SingleInstance(std::string_view app_id, QObject* parent = nullptr);

    enum class HandOver { Delivered, NoneRunning, Failed };
    // Tries the running instance; Delivered once it has taken the arguments.
    [[nodiscard]] HandOver hand_over(const std::vector<std::string>& args, const std::string& working_folder);

    // Becomes the running instance; the error text when the socket cannot
    // be set up. Later launches reach `on_launch` on the GUI thread.
    [[nodiscard]] std::optional<std::string> listen(Handler on_launch);

private:
    void accept_launches();

    QString name_;
    QLocalServer* server_ = nullptr;
    Handler on_launch_;
};

}  // namespace solvani
