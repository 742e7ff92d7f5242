#pragma once

// The address a listener of the stand-in binds, IPv4 or IPv6, in the form
// both socket layers take.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace solvani::fake_engine {

// Fills `addr` with `host` (numeric) and `port`; returns the address's length.
inline std::size_t listen_address(const std::string& host, std::uint16_t port, bool ipv6, sockaddr_storage& addr) {
    addr = {};
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
        std::memcpy(&addr, &a, sizeof(a));
        return sizeof(a);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    std::memcpy(&addr, &a, sizeof(a));
    return sizeof(a);
}

}  // namespace solvani::fake_engine
