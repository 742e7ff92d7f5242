#pragma once

// One line to the stand-in engine's injection socket ({"send":{...}},
// {"drop":true}, {"die":true} ...), as tests from outside the program send it.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace solvani {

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

}  // namespace solvani
