#pragma once

// Lines to the stand-in engine's injection socket ({"send":{...}},
// {"drop":true}, {"die":true} ...), as tests from outside the program send them.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/atomic_file.hpp"

namespace solvani {

#ifdef _WIN32

// Windows: the stand-in listens on a loopback port that it names, with the
// key to send first, in <engine folder>/fake-engine.port. Otherwise as below.
inline std::vector<std::string> inject_engine_lines(const std::filesystem::path& engine_folder,
                                                    const std::vector<std::string>& lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = INVALID_SOCKET;
    std::string key;
    while (s == INVALID_SOCKET && std::chrono::steady_clock::now() < deadline) {
        unsigned port = 0;
        key.clear();
        if (auto named = read_file(engine_folder / "fake-engine.port")) std::istringstream(*named) >> port >> key;
        if (port != 0) {
            s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<u_short>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                ::closesocket(s);
                s = INVALID_SOCKET;
            }
        }
        if (s == INVALID_SOCKET) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (s == INVALID_SOCKET) return std::vector<std::string>(lines.size(), "(no injection socket)");
    std::string text = key + "\n";
    for (const auto& line : lines) text += line + "\n";
    for (std::size_t done = 0; done < text.size();) {
        const int n = ::send(s, text.data() + done, static_cast<int>(text.size() - done), 0);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    std::vector<std::string> answers(1);
    char ch = 0;
    WSAPOLLFD p{s, POLLRDNORM, 0};
    while (answers.size() <= lines.size() && ::WSAPoll(&p, 1, 5000) > 0 && ::recv(s, &ch, 1, 0) == 1) {
        if (ch == '\n') {
            answers.emplace_back();
        } else {
            answers.back().push_back(ch);
        }
    }
    ::closesocket(s);
    answers.resize(lines.size());
    return answers;
}

#else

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

#endif

// One line; its answer.
inline std::string inject_engine_line(const std::filesystem::path& engine_folder, std::string_view line) {
    return inject_engine_lines(engine_folder, {std::string(line)}).front();
}

}  // namespace solvani
