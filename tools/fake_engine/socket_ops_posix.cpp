#include "socket_ops.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "listen_address.hpp"

namespace solvani::fake_engine {

namespace {

int fd_of(Socket s) { return static_cast<int>(s); }

std::filesystem::path socket_path(const std::filesystem::path& folder) { return folder / "fake-engine.sock"; }

}  // namespace

std::string last_socket_error() { return std::strerror(errno); }

bool is_loopback_address(const std::string& host, bool ipv6) {
    if (ipv6) {
        in6_addr a{};
        return ::inet_pton(AF_INET6, host.c_str(), &a) == 1 && IN6_IS_ADDR_LOOPBACK(&a);
    }
    in_addr a{};
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::expected<Socket, std::string> listen_loopback(const std::string& host, std::uint16_t port, bool ipv6) {
    sockaddr_storage addr{};
    const auto len = static_cast<socklen_t>(listen_address(host, port, ipv6, addr));
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
        // Read before close(), which may overwrite errno.
        std::string why = last_socket_error();
        if (fd >= 0) ::close(fd);
        return std::unexpected(std::move(why));
    }
    return fd;
}

std::expected<InjectionListener, std::string> open_injection(const std::filesystem::path& folder) {
    const auto path = socket_path(folder);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The >= keeps a byte for the terminating NUL, which the copy below includes.
    if (path.native().size() >= sizeof(addr.sun_path)) return std::unexpected("percorso troppo lungo: " + path.string());
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    std::error_code ec;
    // bind() fails on a path that exists, so a socket file left by an earlier run goes first.
    // Having none to remove is no error.
    std::filesystem::remove(path, ec);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Created owner-only from the start, not narrowed afterwards.
    const mode_t old = ::umask(0077);
    const int rc = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::umask(old);
    // Linux creates the socket file with 0777 less the umask, so 0700; chmod then drops the
    // execute bit.
    if (rc != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        std::string why = last_socket_error();
        if (fd >= 0) ::close(fd);
        return std::unexpected(std::move(why));
    }
    return InjectionListener{fd, {}};
}

void close_injection(const InjectionListener& listener, const std::filesystem::path& folder) {
    ::close(fd_of(listener.socket));
    std::error_code ec;
    std::filesystem::remove(socket_path(folder), ec);
}

Socket accept_connection(Socket listener) {
    const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? no_socket : fd;
}

void set_no_delay(Socket s) {
    const int one = 1;
    ::setsockopt(fd_of(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void close_socket(Socket s) { ::close(fd_of(s)); }

void shutdown_socket(Socket s) { ::shutdown(fd_of(s), SHUT_RDWR); }

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a fatal SIGPIPE. Without
// `wait`, if 600 of 1000 bytes fit, the next send reports EAGAIN and 600 is returned; the caller
// keeps the other 400.
std::ptrdiff_t send_bytes(Socket s, std::string_view data, bool wait) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::send(fd_of(s), data.data() + done, data.size() - done, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(done);
}

std::ptrdiff_t receive_bytes(Socket s, char* buf, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd_of(s), buf, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool poll_sockets(std::vector<PollEntry>& entries, int timeout_ms) {
    std::vector<pollfd> fds;
    for (const auto& e : entries) fds.push_back(pollfd{fd_of(e.socket), static_cast<short>(POLLIN | (e.want_write ? POLLOUT : 0)), 0});
    const int rc = ::poll(fds.data(), fds.size(), timeout_ms);
    // A wait cut short by a signal is no failure, but the entries' flags are then left as they
    // came in.
    if (rc < 0) return errno == EINTR;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        entries[i].writable = (fds[i].revents & POLLOUT) != 0;
        // Anything besides POLLOUT counts, so a hang-up or error also leads the caller to read and
        // find out.
        entries[i].readable = (fds[i].revents & ~POLLOUT) != 0;
    }
    return true;
}

}  // namespace solvani::fake_engine
