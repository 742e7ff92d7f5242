#pragma once

// Lines to the stand-in engine's injection socket ({"send":{...}},
// {"drop":true}, {"die":true} ...), as tests from outside the program send them.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace solvani {

// Sends `lines` in order on one connection to <engine folder>/fake-engine.sock,
// trying to connect for up to 5 s (the stand-in may still be starting), and
// returns an answer line per line ("(no injection socket)" when it never
// listened; "" for lines left unanswered, as after a "die").
inline std::vector<std::string> inject_engine_lines(const std::filesystem::path& engine_folder,
                                                    const std::vector<std::string>& lines) {
    const std::string path = (engine_folder / "fake-engine.sock").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return std::vector<std::string>(lines.size(), "(socket path too long)");
    path.copy(addr.sun_path, path.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (fd < 0) return std::vector<std::string>(lines.size(), "(no injection socket)");
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    std::vector<std::string> answers(1);
    char ch = 0;
    pollfd p{fd, POLLIN, 0};
    while (answers.size() <= lines.size() && ::poll(&p, 1, 5000) > 0 && ::recv(fd, &ch, 1, 0) == 1) {
        if (ch == '\n') {
            answers.emplace_back();
        } else {
            answers.back().push_back(ch);
        }
    }
    ::close(fd);
    answers.resize(lines.size());
    return answers;
}

// One line; its answer.
inline std::string inject_engine_line(const std::filesystem::path& engine_folder, std::string_view line) {
    return inject_engine_lines(engine_folder, {std::string(line)}).front();
}

}  // namespace solvani
