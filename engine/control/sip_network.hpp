#pragma once

// The engine's SIP transports: UDP and TCP only (TLS accounts are refused,
// so no TLS port is opened, and no port next to ours is taken), on the
// address forced for tests or on the host's current address. The host's
// address is checked periodically; when it changes `moved` is told, which
// moves what uses the transports (close, then open on the new address).

#include <cstdint>
#include <functional>
#include <optional>

#include "common/baresip_api.hpp"

namespace solvani::sip_engine {

class SipNetwork {
public:
    // `forced`: the address and port to use, never re-checked; `check_seconds`:
    // how often the host's address is looked at otherwise.
    SipNetwork(std::optional<struct sa> forced, std::uint32_t check_seconds, std::function<void()> moved);
    SipNetwork(const SipNetwork&) = delete;
    SipNetwork& operator=(const SipNetwork&) = delete;
    ~SipNetwork();

    // The transports on the current address, replacing any others: 0 or the error.
    int open();
    // No transport: nothing can be sent.
    static void close();

    // The address a call's media uses, for its family.
    [[nodiscard]] static const struct sa* media_address(int af);

private:
    static void changed(void* arg);

    std::optional<struct sa> forced_;
    std::function<void()> moved_;
};

}  // namespace solvani::sip_engine
