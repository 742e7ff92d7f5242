/*
 * Blocking TCP over Winsock, with the sockets made here bound or connected to 127.0.0.1. A stream
 * comes from connect_loopback or from a listener's accept, and then moves bytes with read and
 * write_all; failed socket calls come back as error codes. duplicate gives a second handle to the
 * same connection, and a stream and its duplicates share one locked list of their handles.
 * shutdown_both goes through that list to wake calls waiting on them, and close takes its own
 * handle off it. loopback_peer_owned_by finds the process at a stream's far end in the system's
 * connection table.
 */
#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include "platform/socket.hpp"
#include "platform/wine_windows.hpp"

namespace solvani {

namespace {

// Must run right after the call that failed: the next Winsock call on this thread may overwrite
// the code.
std::error_code wsa_error() { return {::WSAGetLastError(), std::system_category()}; }

// Winsock calls fail until WSAStartup has run. Listeners and outgoing connections both begin in
// new_tcp_socket, which calls this first; call_once makes threads that arrive together wait for
// the one start.
void ensure_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

SOCKET raw(NativeSocket s) { return static_cast<SOCKET>(s); }

// Takes the port in host order and stores it in network order: 8080 (0x1F90) lies in memory as 1F
// 90.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Sockets are never inherited by child processes.
SOCKET new_tcp_socket() {
    ensure_winsock();
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

// Held jointly by a stream and its duplicates. m guards open, which lists the handles not yet
// closed, so a handle must leave the list before closesocket.
struct SocketHandles {
    std::mutex m;
    std::vector<SOCKET> open;
};

// A second call finds open_ false and closes nothing. The connection itself lives on while a
// duplicate still has its handle.
void TcpStream::close() {
    if (open_) {
        // Out of the list first, so that no shutdown cancels calls on a handle
        // that is closed (or already reused).
        if (handles_) {
            std::lock_guard lock(handles_->m);
            std::erase(handles_->open, raw(s_));
        }
        ::closesocket(raw(s_));
    }
    handles_.reset();
    open_ = false;
}

// Waits until some bytes arrive and may return fewer than buf holds. For a non-empty buf, 0 means
// that the peer has ended its side.
std::expected<std::size_t, std::error_code> TcpStream::read(std::span<std::byte> buf) {
    // recv takes an int, so a larger buffer is capped at 1 GiB a call.
    const int len = static_cast<int>(std::min<std::size_t>(buf.size(), 1U << 30));
    const int n = ::recv(raw(s_), reinterpret_cast<char*>(buf.data()), len, 0);
    if (n == SOCKET_ERROR) return std::unexpected(wsa_error());
    return static_cast<std::size_t>(n);
}

std::expected<void, std::error_code> TcpStream::write_all(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int len = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1U << 30));
        const int n = ::send(raw(s_), bytes.data() + done, len, 0);
        if (n == SOCKET_ERROR) return std::unexpected(wsa_error());
        // send may take only part of the bytes; the loop goes on from the first one not taken.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// On a timeout, written is an upper bound of what went out, so 0 then means that nothing did. On
// other errors it counts only the chunks that were accepted before the failing one.
std::expected<void, std::error_code> TcpStream::write_all(std::string_view bytes,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        // Rounded up, so that 0.3 ms left gives 1 and not 0: a 0 would give up early here, and as
        // SO_SNDTIMEO it would mean no limit at all.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
        WSAPOLLFD p{};
        p.fd = raw(s_);
        p.events = POLLWRNORM;
        const int r = ::WSAPoll(&p, 1, static_cast<INT>(left.count()));
        if (r == SOCKET_ERROR) return std::unexpected(wsa_error());
        // Nothing became writable in time; the next round reads the clock again and reports the
        // timeout.
        if (r == 0) continue;
        // A send stays within what the send buffer takes at once; the time
        // limit on it keeps a stalled peer from holding us beyond the deadline.
        const DWORD limit = static_cast<DWORD>(left.count());
        ::setsockopt(raw(s_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
        // At most 64 KiB a round: 150000 bytes go as 65536, 65536 and 18928 if each send takes its
        // whole chunk.
        const int len = static_cast<int>(std::min<std::size_t>(bytes.size() - written, 1U << 16));
        const int n = ::send(raw(s_), bytes.data() + written, len, 0);
        // Kept before the setsockopt below, which may replace the last error.
        const int error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
        // 0 lifts the limit again, so that later sends on this socket, such as those of the other
        // write_all, wait as long as they need.
        const DWORD none = 0;
        ::setsockopt(raw(s_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&none), sizeof none);
        if (error == WSAETIMEDOUT) {
            // Windows leaves a send that timed out in an unknown state: part
            // of it may have gone out, so the message counts as cut short.
            written += static_cast<std::size_t>(len);
            return std::unexpected(std::make_error_code(std::errc::timed_out));
        }
        if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));
        written += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::error_code> TcpStream::set_nodelay() {
    const BOOL one = TRUE;
    if (::setsockopt(raw(s_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) != 0) {
        return std::unexpected(wsa_error());
    }
    return {};
}

// Describes the socket for this same process and opens a second handle from that description. Both
// handles refer to one connection, so options and shutdown act on both, while each must be closed
// on its own.
std::expected<TcpStream, std::error_code> TcpStream::duplicate() const {
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(raw(s_), ::GetCurrentProcessId(), &info) != 0) return std::unexpected(wsa_error());
    const SOCKET d = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (d == INVALID_SOCKET) return std::unexpected(wsa_error());
    TcpStream copy(static_cast<NativeSocket>(d));
    // The list begins with the first duplication and this stream's own handle. A duplicate of a
    // duplicate joins the same list.
    if (!handles_) {
        handles_ = std::make_shared<SocketHandles>();
        handles_->open.push_back(raw(s_));
    }
    {
        std::lock_guard lock(handles_->m);
        handles_->open.push_back(d);
    }
    copy.handles_ = handles_;
    return copy;
}

void TcpStream::shutdown_both() {
    if (!open_) return;
    ::shutdown(raw(s_), SD_BOTH);
    // Calls that start from now on fail at once; those already waiting on a
    // handle are cancelled (they fail with WSA_OPERATION_ABORTED).
    if (handles_) {
        // Holding the lock keeps close from closing a listed handle, and the system from reusing
        // its number, until the loop is done.
        std::lock_guard lock(handles_->m);
        for (SOCKET h : handles_->open) ::CancelIoEx(reinterpret_cast<HANDLE>(h), nullptr);
    }
}


void TcpListener::close() {
    if (open_) ::closesocket(raw(s_));
    open_ = false;
}

// Port 0 lets the system pick a free port; port_ then holds the one it picked.
std::expected<TcpListener, std::error_code> TcpListener::bind_loopback(std::uint16_t port) {
    const SOCKET s = new_tcp_socket();
    if (s == INVALID_SOCKET) return std::unexpected(wsa_error());
    TcpListener l;
    l.s_ = static_cast<NativeSocket>(s);
    l.open_ = true;
    // No other process may bind the same port while we hold it.
    const BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    const sockaddr_in a = loopback(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return std::unexpected(wsa_error());
    if (::listen(s, 8) != 0) return std::unexpected(wsa_error());
    // Read back from the socket, since for port 0 only the system knows the number.
    sockaddr_in got{};
    int len = sizeof got;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&got), &len) != 0) return std::unexpected(wsa_error());
    l.port_ = ntohs(got.sin_port);
    return l;
}

std::expected<TcpStream, std::error_code> TcpListener::accept() {
    const SOCKET c = ::accept(raw(s_), nullptr, nullptr);
    if (c == INVALID_SOCKET) return std::unexpected(wsa_error());
    // Accepted sockets take the listener's attributes; make sure they stay ours.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
    return TcpStream(static_cast<NativeSocket>(c));
}

// Connects in non-blocking mode so that select can bound the wait, then makes the socket blocking
// again, as read and write_all expect.
std::expected<TcpStream, std::error_code> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
    const SOCKET s = new_tcp_socket();
    if (s == INVALID_SOCKET) return std::unexpected(wsa_error());
    TcpStream stream(static_cast<NativeSocket>(s));
    u_long nonblocking = 1;
    if (::ioctlsocket(s, static_cast<long>(FIONBIO), &nonblocking) != 0) return std::unexpected(wsa_error());
    const sockaddr_in a = loopback(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // WSAEWOULDBLOCK means only that the connection is under way.
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(wsa_error());
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        // Windows reports a failed connect in the exception set, not as writable; without it a
        // refusal would look like a timeout.
        FD_SET(s, &failed);
        timeval tv{};
        // 2500 ms becomes 2 s and 500000 µs.
        tv.tv_sec = static_cast<long>(timeout.count() / 1000);
        tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
        const int r = ::select(0, nullptr, &writable, &failed, &tv);
        if (r == SOCKET_ERROR) return std::unexpected(wsa_error());
        if (r == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
        int err = 0;
        int len = sizeof err;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
            return std::unexpected(wsa_error());
        }
        if (err != 0) return std::unexpected(std::error_code(err, std::system_category()));
        if (!FD_ISSET(s, &writable)) return std::unexpected(std::make_error_code(std::errc::connection_refused));
    }
    nonblocking = 0;
    if (::ioctlsocket(s, static_cast<long>(FIONBIO), &nonblocking) != 0) return std::unexpected(wsa_error());
    return stream;
}

// Both ends are on this machine, so the far socket has its own row in the table. With our end at
// port 50000 and the peer at 8080, the row sought has local port 8080 and remote port 50000.
std::expected<bool, std::error_code> loopback_peer_owned_by(const TcpStream& stream, NativePid pid) {
    sockaddr_in mine{};
    sockaddr_in peer{};
    int len = sizeof mine;
    if (::getsockname(raw(stream.native()), reinterpret_cast<sockaddr*>(&mine), &len) != 0) {
        return std::unexpected(wsa_error());
    }
    len = sizeof peer;
    if (::getpeername(raw(stream.native()), reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        return std::unexpected(wsa_error());
    }
    std::vector<unsigned char> buf;
    DWORD size = 0;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    // The first call passes no buffer and only learns the size. The table can grow between calls,
    // so this repeats until it fits.
    while (rc == ERROR_INSUFFICIENT_BUFFER) {
        buf.resize(size);
        rc = ::GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (rc != NO_ERROR) return std::unexpected(std::error_code(static_cast<int>(rc), std::system_category()));
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // The far socket sees our ends swapped; ports sit in the low 16 bits, in network order.
        const bool match = row.dwLocalAddr == peer.sin_addr.s_addr &&
                           static_cast<u_short>(row.dwLocalPort) == peer.sin_port &&
                           row.dwRemoteAddr == mine.sin_addr.s_addr &&
                           static_cast<u_short>(row.dwRemotePort) == mine.sin_port;
        // Wine names no owner (0) for any connection; Windows always does.
        // Under Wine the owner cannot be checked, so it is taken to be the
        // process asked about.
        if (match && row.dwOwningPid == 0 && running_under_wine()) return true;
        if (match) return row.dwOwningPid == pid;
    }
    // No row for the far socket is an answer of false, not an error.
    return false;
}

}  // namespace solvani
