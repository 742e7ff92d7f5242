#pragma once

// Loopback ports for programs a test starts, never borrowed by bind-and-close.
// Linux only: it leans on Linux's SO_REUSEADDR rules and on /proc.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace solvani {

// A socket bound to 127.0.0.1 on a port the system picked, and that port.
inline int bound_loopback_socket(int type, std::uint16_t& port, bool reuse = false) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const int one = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd < 0 || (reuse && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::abort();
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A TCP port the kernel gave, kept bound for the holder's lifetime: nobody
// else is handed it, while a program that listens on it with SO_REUSEADDR
// (the engine's and the stand-in's control listeners) may, since the holder
// itself never listens.
class HeldPort {
public:
    HeldPort() : fd_(bound_loopback_socket(SOCK_STREAM, port_, true)) {}
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    ~HeldPort() { ::close(fd_); }
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    int fd_;
};

// The 127.0.0.1 UDP ports process `pid` has bound, in the order of its
// descriptors (the one it opened first comes first).
inline std::vector<std::uint16_t> loopback_udp_ports_of(int pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::map<std::string, int> fd_of_inode;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
        if (link_ec || !target.starts_with("socket:[")) continue;
        fd_of_inode[target.substr(8, target.size() - 9)] = std::atoi(it->path().filename().c_str());
    }
    std::map<int, std::uint16_t> by_fd;
    std::ifstream table(proc / "net" / "udp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
            continue;
        }
        if (!local.starts_with("0100007F:")) continue;
        if (const auto fd = fd_of_inode.find(inode); fd != fd_of_inode.end()) {
            by_fd[fd->second] = static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16));
        }
    }
    std::vector<std::uint16_t> out;
    for (const auto& [fd, port] : by_fd) out.push_back(port);
    return out;
}

}  // namespace solvani
