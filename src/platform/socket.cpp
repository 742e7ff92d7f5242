/*
 * Moves sockets between owners. The source is left with open_ false, so its close, and thus its
 * destructor, does not touch the socket that moved away.
 */
#include "platform/socket.hpp"

#include <utility>

namespace solvani {

// Ownership moves the same way on every platform; only closing differs.

TcpStream::TcpStream(TcpStream&& other) noexcept
    : s_(std::exchange(other.s_, 0)),
      open_(std::exchange(other.open_, false))
#ifdef _WIN32
      ,
      handles_(std::move(other.handles_))
#endif
{
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        // The old connection is closed before its handle is overwritten; the self-check keeps an
        // object from closing its own.
        close();
        s_ = std::exchange(other.s_, 0);
        open_ = std::exchange(other.open_, false);
#ifdef _WIN32
        handles_ = std::move(other.handles_);
#endif
    }
    return *this;
}

TcpStream::~TcpStream() { close(); }

// The port is copied, so a moved-from listener still reports it.
TcpListener::TcpListener(TcpListener&& other) noexcept
    : s_(std::exchange(other.s_, 0)), open_(std::exchange(other.open_, false)), port_(other.port_) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        s_ = std::exchange(other.s_, 0);
        open_ = std::exchange(other.open_, false);
        port_ = other.port_;
    }
    return *this;
}

TcpListener::~TcpListener() { close(); }

}  // namespace solvani
