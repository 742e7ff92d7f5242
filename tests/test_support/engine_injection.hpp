#pragma once

// One line to the stand-in engine's injection socket ({"send":{...}},
// {"drop":true}, {"die":true} ...), as tests from outside the program send it.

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

#include "platform/atomic_file.hpp"

namespace solvani {

#ifdef _WIN32

// Windows: the stand-in listens on a loopback port that it names, with the
// key to send first, in <engine folder>/fake-engine.port.
inline std::string inject_engine_line(const std::filesystem::path& engine_folder, std::string_view line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = INVALID_SOCKET;
    while (s == INVALID_SOCKET && std::chrono::steady_clock::now() < deadline) {
        unsigned port = 0;
        std::string key;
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
            } else {
                const std::string first = key + "\n";
                ::send(s, first.data(), static_cast<int>(first.size()), 0);
            }
        }
        if (s == INVALID_SOCKET) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (s == INVALID_SOCKET) return "(no injection socket)";
    const std::string text = std::string(line) + "\n";
    ::send(s, text.data(), static_cast<int>(text.size()), 0);
    std::string answer;
    char ch = 0;
    WSAPOLLFD p{s, POLLRDNORM, 0};
    while (::WSAPoll(&p, 1, 5000) > 0 && ::recv(s, &ch, 1, 0) == 1 && ch != '\n') answer.push_back(ch);
    ::closesocket(s);
    return answer;
}

#else

// Sends `line` to <engine folder>/fake-engine.sock, trying to connect for up
// to 5 s (the stand-in may still be starting), and returns its answer line
// ("(no injection socket)" when it never listened; "" after a "die").
inline std::string inject_engine_line(const std::filesystem::path& engine_folder, std::string_view line) {
    const std::string path = (engine_folder / "fake-engine.sock").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return "(socket path too long)";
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
    if (fd < 0) return "(no injection socket)";
    const std::string text = std::string(line) + "\n";
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string answer;
    char ch = 0;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0 && ::recv(fd, &ch, 1, 0) == 1 && ch != '\n') answer.push_back(ch);
    ::close(fd);
    return answer;
}

#endif

}  // namespace solvani
