// Loopback sockets as the engine link uses them.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>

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

TEST(SocketTest, PeerOwnershipNamesTheProcessHoldingTheFarEnd) {
    auto listener = TcpListener::bind_loopback(0);
    ASSERT_TRUE(listener);
    auto client = connect_loopback(listener->port(), 1000ms);
    ASSERT_TRUE(client);
    auto server = listener->accept();
    ASSERT_TRUE(server);
    EXPECT_EQ(loopback_peer_owned_by(*client, current_pid()), true);
    SOLVANI_SKIP_UNDER_WINE("it names no owner of a TCP connection, so any process is taken for it");

    auto other = spawn_process(other_program());
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(loopback_peer_owned_by(*client, other->pid()), false);
}

TEST(SocketTest, ConnectToAClosedPortFailsAndWritesAfterShutdownFailWithoutSignal) {
    std::uint16_t port = 0;
    {
        auto l = TcpListener::bind_loopback(0);
        ASSERT_TRUE(l);
        port = l->port();
    }
    EXPECT_FALSE(connect_loopback(port, 300ms));

    auto listener = TcpListener::bind_loopback(0);
    ASSERT_TRUE(listener);
    auto client = connect_loopback(listener->port(), 1000ms);
    ASSERT_TRUE(client);
    auto server = listener->accept();
    ASSERT_TRUE(server);
    server->close();
    client->shutdown_both();
    // Without MSG_NOSIGNAL this write would end the test process.
    EXPECT_FALSE(client->write_all("x"));
}

}  // namespace
}  // namespace solvani
