#pragma once

// The few socket calls the stand-in makes, over POSIX sockets
// (socket_ops_posix.cpp) or Winsock (socket_ops_windows.cpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace solvani::fake_engine {

using Socket = std::intptr_t;
inline constexpr Socket no_socket = -1;

// The system's text for the last failed socket call.
[[nodiscard]] std::string last_socket_error();

// Listens on a loopback address ("127.0.0.1", "::1").
[[nodiscard]] std::expected<Socket, std::string> listen_loopback(const std::string& host, std::uint16_t port,
                                                                 bool ipv6);
[[nodiscard]] bool is_loopback_address(const std::string& host, bool ipv6);

// The injection listener, reachable by our own user only. POSIX: a Unix
// socket <folder>/fake-engine.sock, mode 0600. Windows (whose Unix sockets
// Wine lacks): a loopback TCP port named, with a key its clients send as
// their first line, in <folder>/fake-engine.port ("port key").
struct InjectionListener {
    Socket socket = no_socket;
    std::string key;  // empty: none needed
};
[[nodiscard]] std::expected<InjectionListener, std::string> open_injection(const std::filesystem::path& folder);
void close_injection(const InjectionListener& listener, const std::filesystem::path& folder);

// A connection waiting on the listener, or no_socket.
[[nodiscard]] Socket accept_connection(Socket listener);
void set_no_delay(Socket s);
void close_socket(Socket s);
void shutdown_socket(Socket s);

// Bytes sent (all of them, or fewer only when `wait` is false and the
// connection takes no more now: then possibly 0); -1 on failure.
[[nodiscard]] std::ptrdiff_t send_bytes(Socket s, std::string_view data, bool wait);
// Bytes read; 0 when the peer closed; -1 on failure.
[[nodiscard]] std::ptrdiff_t receive_bytes(Socket s, char* buf, std::size_t size);

struct PollEntry {
    Socket socket = no_socket;
    bool want_write = false;
    bool readable = false;  // or closed, or failed
    bool writable = false;
};
// Waits up to timeout_ms for one of the entries; false when the wait failed.
[[nodiscard]] bool poll_sockets(std::vector<PollEntry>& entries, int timeout_ms);

}  // namespace solvani::fake_engine
