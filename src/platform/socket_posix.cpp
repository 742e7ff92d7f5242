/*
 * Implements loopback TCP streams and listeners on POSIX sockets. A connection starts in
 * connect_loopback or accept, and each new descriptor goes straight into an owning object, so
 * early returns close it. Streams are left in blocking mode, which read and the plain write_all
 * depend on; the write with a deadline avoids blocking call by call instead. Calls interrupted by
 * a signal are retried or waited out, not reported as errors.
 */
#include "platform/socket.hpp"

#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace solvani {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::expected<void, std::error_code> set_nonblocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return std::unexpected(last_error());
    // Only the one bit changes; the other status flags are kept as read.
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, wanted) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace

// The number stays in s_, so open_ alone prevents a second close, which could hit an unrelated
// descriptor that has since received the same number.
void TcpStream::close() {
    if (open_) ::close(s_);
    open_ = false;
}

std::expected<std::size_t, std::error_code> TcpStream::read(std::span<std::byte> buf) {
    for (;;) {
        const ssize_t n = ::recv(s_, buf.data(), buf.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
    }
}

std::expected<void, std::error_code> TcpStream::write_all(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a closed peer is EPIPE here, never SIGPIPE.
        const ssize_t n = ::send(s_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // send may take only part of the data, so the next round starts after what has gone out.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::error_code> TcpStream::write_all(std::string_view bytes,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        // Without blocking: the socket stays blocking for the reader's duplicate.
        const ssize_t n = ::send(s_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        // The clock is consulted only when the socket has no room, so data that fits at once is
        // sent even after the deadline.
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
        // Rounded up, so 0.4 ms left waits 1 ms; rounding down would give 0 and time out early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
        pollfd p{s_, POLLOUT, 0};
        // A timeout or a signal is not judged here: the loop tries the send once more, and the
        // check above then ends it.
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return std::unexpected(last_error());
    }
    return {};
}

// Sends small writes at once instead of holding them back to be merged.
std::expected<void, std::error_code> TcpStream::set_nodelay() {
    const int one = 1;
    if (::setsockopt(s_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<TcpStream, std::error_code> TcpStream::duplicate() const {
    // The new descriptor is closed on exec from the moment it exists, and each copy must be closed
    // separately.
    const int d = ::fcntl(s_, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return std::unexpected(last_error());
    return TcpStream(d);
}

// Acts on the connection, not on the descriptor, so a reader blocked on a duplicate wakes up too.
// The descriptor itself stays open until close.
void TcpStream::shutdown_both() {
    if (open_) ::shutdown(s_, SHUT_RDWR);
}


void TcpListener::close() {
    if (open_) ::close(s_);
    open_ = false;
}

std::expected<TcpListener, std::error_code> TcpListener::bind_loopback(std::uint16_t port) {
    TcpListener l;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(last_error());
    // Ownership is set before bind, so that every failure below closes the socket.
    l.s_ = fd;
    l.open_ = true;
    const sockaddr_in a = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return std::unexpected(last_error());
    if (::listen(fd, 8) != 0) return std::unexpected(last_error());
    sockaddr_in got{};
    socklen_t len = sizeof got;
    // Asks for the actual port, since with port 0 the system has only just chosen one.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &len) != 0) return std::unexpected(last_error());
    l.port_ = ntohs(got.sin_port);
    return l;
}

std::expected<TcpStream, std::error_code> TcpListener::accept() {
    for (;;) {
        // Close-on-exec is set in the same call, leaving no moment in which a child started by
        // another thread could inherit the connection.
        const int fd = ::accept4(s_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return TcpStream(fd);
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
    }
}

std::expected<TcpStream, std::error_code> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(last_error());
    TcpStream s(fd);
    // In blocking mode connect would wait for as long as the system likes; this way it returns at
    // once and poll applies the timeout.
    if (auto r = set_nonblocking(fd, true); !r) return std::unexpected(r.error());
    const sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // After EINTR the attempt carries on in the background, so it is awaited just like
        // EINPROGRESS.
        if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(last_error());
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Rounded down here, so less than 1 ms left counts as timed out.
            if (left.count() <= 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            // The remaining time is worked out afresh, so signals do not extend the timeout.
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return std::unexpected(last_error());
            if (r == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
            break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded or,
        // for instance, was refused.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(last_error());
        if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
    }
    // Left non-blocking, read and the plain write_all would report EAGAIN as a failure instead of
    // waiting.
    if (auto r = set_nonblocking(fd, false); !r) return std::unexpected(r.error());
    return s;
}

}  // namespace solvani
