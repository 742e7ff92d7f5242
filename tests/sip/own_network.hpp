/*
 * Gives a test a private network for the length of a scope: it keeps a handle on the current
 * namespace, enters a new one, brings loopback up with the ip program and goes back on
 * destruction. A failed setup is kept as text, so the caller must check why_not() first. unshare
 * and setns act on the calling thread, so the object must be destroyed on the thread that made it.
 */
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "test_support/files.hpp"
#include "test_support/processes.hpp"

namespace solvani {

using namespace std::chrono_literals;

// The calling thread (the main one, whose namespace /proc/net shows) in a
// network namespace of its own, with loopback up, until the scope ends.
class OwnNetwork {
public:
    explicit OwnNetwork(std::filesystem::path folder) : folder_(std::move(folder)) {
        // Opened before unshare, so that it names the namespace to return to. O_CLOEXEC closes the
        // descriptor in programs that are started.
        original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
            why_ = std::strerror(errno);
            return;
        }
        // Set before ip runs, so the destructor goes back even when loopback could not be brought
        // up.
        entered_ = true;
        if (!ip({"link", "set", "lo", "up"})) why_ = "ip link set lo up: " + slurp(folder_ / "ip.out");
    }
    // A copy would close the same descriptor twice.
    OwnNetwork(const OwnNetwork&) = delete;
    OwnNetwork& operator=(const OwnNetwork&) = delete;
    ~OwnNetwork() {
        if (entered_) {
            EXPECT_EQ(::setns(original_, CLONE_NEWNET), 0) << std::strerror(errno);
        }
        if (original_ >= 0) ::close(original_);
    }

    // Empty when the namespace is ready.
    [[nodiscard]] const std::string& why_not() const { return why_; }

    bool ip(std::vector<std::string> args) {
        ProcessSpec spec;
        spec.program = std::filesystem::exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "/sbin/ip";
        spec.args = std::move(args);
        spec.output_file = folder_ / "ip.out";
        auto p = spawn_process(spec);
        if (!p) return false;
        // An error from try_wait counts as ended; the exit status then decides.
        const bool ended = eventually([&] { return p->try_wait().value_or(true); }, 5s);
        // A process still running after 5 seconds is killed, so that the wait below comes to an
        // end.
        if (!ended) (void)p->kill();
        (void)p->wait();
        return ended && p->exit_status() == 0;
    }

private:
    std::filesystem::path folder_;
    int original_ = -1;
    bool entered_ = false;
    std::string why_;
};

}  // namespace solvani
