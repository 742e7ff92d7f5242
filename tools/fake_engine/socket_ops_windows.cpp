/*
 * Carries the same socket calls over Winsock, with a loopback TCP port and a key in a file taking
 * the place of the Unix socket. Winsock is started by the two functions that can come first,
 * is_loopback_address and listen_loopback; the others work on sockets that stem from a listener,
 * so they rely on that start. Sockets are blocking, except while send_bytes runs without `wait`.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "platform/random.hpp"
#include "listen_address.hpp"
#include "socket_ops.hpp"

namespace solvani::fake_engine {

namespace {

SOCKET raw(Socket s) { return static_cast<SOCKET>(s); }

// INVALID_SOCKET is the largest unsigned value; it is mapped by name so that callers need to test
// for no_socket alone.
Socket wrap(SOCKET s) { return s == INVALID_SOCKET ? no_socket : static_cast<Socket>(s); }

// Winsock calls fail until WSAStartup has run, and call_once keeps it to one run even when threads
// arrive together.
void ensure_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

std::filesystem::path port_file(const std::filesystem::path& folder) { return folder / "fake-engine.port"; }

}  // namespace

// Winsock keeps its errors apart from errno, so the text must come from WSAGetLastError.
std::string last_socket_error() { return std::system_category().message(::WSAGetLastError()); }

bool is_loopback_address(const std::string& host, bool ipv6) {
    ensure_winsock();
    if (ipv6) {
        in6_addr a{};
        if (::inet_pton(AF_INET6, host.c_str(), &a) != 1) return false;
        static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(&a, loopback, sizeof loopback) == 0;
    }
    in_addr a{};
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::expected<Socket, std::string> listen_loopback(const std::string& host, std::uint16_t port, bool ipv6) {
    ensure_winsock();
    sockaddr_storage addr{};
    const auto len = static_cast<int>(listen_address(host, port, ipv6, addr));
    // Child processes do not inherit the listener, so none can keep the port taken after it is
    // closed here.
    const SOCKET s = ::WSASocketW(addr.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    // Windows lets a second listener take a port in use with SO_REUSEADDR;
    // exclusive use is what the POSIX flag means for a listener.
    const BOOL one = TRUE;
    if (s == INVALID_SOCKET ||
        ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof(one)) != 0 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(s, 8) != 0) {
        // Read before closesocket(), which may replace the last error.
        std::string why = last_socket_error();
        if (s != INVALID_SOCKET) ::closesocket(s);
        return std::unexpected(std::move(why));
    }
    return wrap(s);
}

// The order matters: the key is made first, the port must be bound before its number is known, and
// the file comes last because it tells clients that both are ready. Each failure after the
// listener opens closes it again.
std::expected<InjectionListener, std::string> open_injection(const std::filesystem::path& folder) {
    auto key = random_hex(32);
    if (!key) return std::unexpected("nessuna chiave: " + describe_error(key.error()));
    // Port 0 lets the system choose a free port.
    auto listener = listen_loopback("127.0.0.1", 0, false);
    if (!listener) return std::unexpected(listener.error());
    sockaddr_in bound{};
    int len = sizeof(bound);
    // Asks which port was chosen. It comes in network byte order: port 49152 (0xC000) reads as 192
    // (0x00C0) on a little-endian machine until ntohs swaps it.
    if (::getsockname(raw(*listener), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
        std::string why = last_socket_error();
        close_socket(*listener);
        return std::unexpected(std::move(why));
    }
    // Written whole once the port listens, so a client never reads half of it.
    if (auto written = write_file_atomic(port_file(folder), fmt::format("{} {}\n", ntohs(bound.sin_port), *key));
        !written) {
        close_socket(*listener);
        return std::unexpected(describe_error(written.error()));
    }
    return InjectionListener{*listener, std::move(*key)};
}

void close_injection(const InjectionListener& listener, const std::filesystem::path& folder) {
    close_socket(listener.socket);
    std::error_code ec;
    std::filesystem::remove(port_file(folder), ec);
}

// The listener is blocking, so with no connection waiting this call would wait for one; poll it
// first.
Socket accept_connection(Socket listener) {
    return wrap(::WSAAccept(raw(listener), nullptr, nullptr, nullptr, 0));
}

void set_no_delay(Socket s) {
    const BOOL one = TRUE;
    ::setsockopt(raw(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
}

void close_socket(Socket s) { ::closesocket(raw(s)); }

void shutdown_socket(Socket s) { ::shutdown(raw(s), SD_BOTH); }

std::ptrdiff_t send_bytes(Socket s, std::string_view data, bool wait) {
    // Winsock has no per-call "don't wait": the socket is switched for the call.
    u_long nonblocking = wait ? 0 : 1;
    // The mode belongs to the socket, not to the call, so it is switched back below on success and
    // failure alike. Left non-blocking, a later receive_bytes would fail with WSAEWOULDBLOCK
    // instead of waiting for data.
    if (!wait) ::ioctlsocket(raw(s), static_cast<long>(FIONBIO), &nonblocking);
    std::size_t done = 0;
    bool failed = false;
    while (done < data.size()) {
        // send() takes an int length, so a larger buffer goes out in pieces of at most 1 GiB (1 <<
        // 30).
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, 1U << 30));
        const int n = ::send(raw(s), data.data() + done, chunk, 0);
        if (n == SOCKET_ERROR) {
            // A full send buffer is expected when not waiting: the bytes taken so far are
            // returned. Any other error gives -1, even after part of the data has gone.
            failed = wait || ::WSAGetLastError() != WSAEWOULDBLOCK;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!wait) {
        nonblocking = 0;
        ::ioctlsocket(raw(s), static_cast<long>(FIONBIO), &nonblocking);
    }
    return failed ? -1 : static_cast<std::ptrdiff_t>(done);
}

std::ptrdiff_t receive_bytes(Socket s, char* buf, std::size_t size) {
    const int n = ::recv(raw(s), buf, static_cast<int>(std::min<std::size_t>(size, 1U << 30)), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool poll_sockets(std::vector<PollEntry>& entries, int timeout_ms) {
    std::vector<WSAPOLLFD> fds;
    for (const auto& e : entries) {
        fds.push_back(WSAPOLLFD{raw(e.socket), static_cast<SHORT>(POLLRDNORM | (e.want_write ? POLLWRNORM : 0)), 0});
    }
    if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms) == SOCKET_ERROR) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        entries[i].writable = (fds[i].revents & POLLWRNORM) != 0;
        // Hang-up, error and invalid socket count as readable, so the caller's next read meets the
        // failure.
        entries[i].readable = (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return true;
}

}  // namespace solvani::fake_engine
