#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/process.hpp"

namespace solvani {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// A connected loopback TCP stream. Handles are never inherited by child
// processes, and writing to a closed connection is an error, never a signal.
class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(NativeSocket s) : s_(s), open_(true) {}
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    [[nodiscard]] bool is_open() const { return open_; }
    [[nodiscard]] NativeSocket native() const { return s_; }

    // Reads at most buf.size() bytes; 0 means the peer closed the connection.
    [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<std::byte> buf);
    // Writes all of it.
    std::expected<void, std::error_code> write_all(std::string_view bytes);
    // Writes all of it before `deadline`; std::errc::timed_out when a peer
    // that does not read lets the time run out first. `written` counts what
    // went out (a message cut short leaves the stream unusable).
    std::expected<void, std::error_code> write_all(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                                                   std::size_t& written);
    std::expected<void, std::error_code> set_nodelay();
    // A second handle on the same connection (for a reader thread).
    [[nodiscard]] std::expected<TcpStream, std::error_code> duplicate() const;
    // Shuts both directions down: blocked and later reads and writes on every
    // handle of the connection end.
    void shutdown_both();
    void close();

private:
    NativeSocket s_{};
    bool open_ = false;
#ifdef _WIN32
    // The handles of this connection open in the program, shared by its
    // duplicates: a shutdown on Windows does not end a read already blocked
    // on another handle, so it cancels their pending calls itself. Made by
    // the first duplicate (hence mutable: the list is shared state).
    mutable std::shared_ptr<struct SocketHandles> handles_;
#endif
};

// A loopback TCP listener (tests and the stand-in engine use it too).
class TcpListener {
public:
    TcpListener() = default;
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    // Binds 127.0.0.1 on the port (0: the system picks one) and listens.
    [[nodiscard]] static std::expected<TcpListener, std::error_code> bind_loopback(std::uint16_t port);
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::expected<TcpStream, std::error_code> accept();
    void close();

private:
    NativeSocket s_{};
    bool open_ = false;
    std::uint16_t port_ = 0;
};

// Connects to 127.0.0.1:port, giving up after `timeout`.
[[nodiscard]] std::expected<TcpStream, std::error_code> connect_loopback(std::uint16_t port,
                                                                         std::chrono::milliseconds timeout);

// Whether the far end of a loopback connection is a socket held open by the
// process `pid` (the engine's key must go to the engine and nobody else).
[[nodiscard]] std::expected<bool, std::error_code> loopback_peer_owned_by(const TcpStream& stream, NativePid pid);

}  // namespace solvani
