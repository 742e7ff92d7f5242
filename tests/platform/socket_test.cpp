// Loopback sockets as the engine link uses them.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "platform/describe_error.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "test_support/wine.hpp"

namespace solvani {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
NativePid current_pid() { return ::GetCurrentProcessId(); }
// Any process but ours.
ProcessSpec other_program() {
    ProcessSpec spec;
    spec.program = "C:/windows/system32/cmd.exe";
    spec.args = {"/c", "exit"};
    return spec;
}
#else
NativePid current_pid() { return ::getpid(); }
ProcessSpec other_program() {
    ProcessSpec spec;
    spec.program = "/bin/sleep";
    spec.args = {"30"};
    return spec;
}
#endif

// A loopback connection: the client's end and the server's.
struct Connection {
    TcpStream client, server;
};

std::expected<Connection, std::string> connected_pair() {
    auto listener = TcpListener::bind_loopback(0);
    if (!listener) return std::unexpected(listener.error().message());
    auto client = connect_loopback(listener->port(), 1000ms);
    if (!client) return std::unexpected(client.error().message());
    auto server = listener->accept();
    if (!server) return std::unexpected(server.error().message());
    return Connection{std::move(*client), std::move(*server)};
}

TEST(SocketTest, PeerOwnershipNamesTheProcessHoldingTheFarEnd) {
    auto pair = connected_pair();
    ASSERT_TRUE(pair) << pair.error();
    auto& [client, server] = *pair;
    EXPECT_EQ(loopback_peer_owned_by(client, current_pid()), true);
    SOLVANI_SKIP_UNDER_WINE("it names no owner of a TCP connection, so any process is taken for it");

    auto other = spawn_process(other_program());
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(loopback_peer_owned_by(client, other->pid()), false);
}

TEST(SocketTest, ConnectToAClosedPortFailsAndWritesAfterShutdownFailWithoutSignal) {
    std::uint16_t port = 0;
    {
        auto l = TcpListener::bind_loopback(0);
        ASSERT_TRUE(l);
        port = l->port();
    }
    EXPECT_FALSE(connect_loopback(port, 300ms));

    auto pair = connected_pair();
    ASSERT_TRUE(pair) << pair.error();
    auto& [client, server] = *pair;
    server.close();
    client.shutdown_both();
    // Without MSG_NOSIGNAL this write would end the test process.
    EXPECT_FALSE(client.write_all("x"));
}

// A reader blocked on its own handle of the connection ends when another
// handle shuts the connection down (Windows does not end it by itself).
TEST(SocketTest, ShutdownEndsAReadBlockedOnADuplicate) {
    auto pair = connected_pair();
    ASSERT_TRUE(pair) << pair.error();
    auto& [client, server] = *pair;  // the server never writes
    auto reader = client.duplicate();
    ASSERT_TRUE(reader);
    std::promise<bool> reading;
    std::promise<void> ended;
    std::thread t([&] {
        std::byte buf[16];
        reading.set_value(true);
        auto n = reader->read(buf);
        EXPECT_TRUE(!n || *n == 0);
        ended.set_value();
    });
    reading.get_future().wait();
    auto done = ended.get_future();
    EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);  // it waits for the peer
    client.shutdown_both();
    const bool in_time = done.wait_for(5s) == std::future_status::ready;
    if (!in_time) server.close();  // frees the reader before failing
    t.join();
    EXPECT_TRUE(in_time);
    // A read that starts after the shutdown ends at once too.
    std::byte buf[16];
    auto later = reader->read(buf);
    EXPECT_TRUE(!later || *later == 0);
}

// The portable codes of the socket layer read as their wording, on Windows
// too, where the C library does not name them.
TEST(SocketTest, NetworkErrorsAreWorded) {
    for (auto [code, text] : {std::pair{std::errc::timed_out, "Connection timed out"},
                              std::pair{std::errc::connection_refused, "Connection refused"}}) {
        const auto ec = std::make_error_code(code);
        EXPECT_EQ(describe_error(ec), std::string(text) + " (os error " + std::to_string(ec.value()) + ")");
    }
}

}  // namespace
}  // namespace solvani
