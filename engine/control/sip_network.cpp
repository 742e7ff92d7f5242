/*
 * Sets up the SIP transports of baresip's stack and follows the host's address. The constructor
 * either pins a forced address or starts a periodic check; open() then binds UDP and TCP to the
 * current choice, and a detected change comes back through changed() to the owner's callback.
 */
#include "control/sip_network.hpp"

namespace solvani::sip_engine {

SipNetwork::SipNetwork(std::optional<struct sa> forced, std::uint32_t check_seconds, std::function<void()> moved)
    : forced_(forced), moved_(std::move(moved)) {
    struct network* net = baresip_network();
    if (forced_) {
        // The media follow the forced address, and no check replaces it
        // with the host's.
        struct sa media = *forced_;
        // Only the address goes to the media; forced_ keeps its port for open().
        sa_set_port(&media, 0);
        (void)net_set_address(net, &media);
        net_change(net, 0, nullptr, nullptr);
    } else {
        net_change(net, check_seconds, changed, this);
    }
}

// The check holds a pointer to this object, so it must stop before the object goes.
SipNetwork::~SipNetwork() { net_change(baresip_network(), 0, nullptr, nullptr); }

void SipNetwork::close() { sip_transp_flush(uag_sip()); }

int SipNetwork::open() {
    struct sip* sip = uag_sip();
    sip_transp_flush(sip);
    int err = 0;
    auto add = [&](const struct sa& local) {
        for (const auto tp : {SIP_TRANSP_UDP, SIP_TRANSP_TCP}) {
            // The first error is kept while the rest are still tried: if UDP fails and TCP opens,
            // TCP stays usable and UDP's error is returned.
            if (const int e = sip_transp_add(sip, tp, &local); e != 0 && err == 0) err = e;
        }
    };
    if (forced_) {
        add(*forced_);
        return err;
    }
    for (const int af : {AF_INET, AF_INET6}) {
        const struct sa* laddr = net_laddr_af(baresip_network(), af);
        // A family without an address is skipped, not an error.
        if (laddr == nullptr || !sa_isset(laddr, SA_ADDR)) continue;
        struct sa local = *laddr;
        sa_set_port(&local, 0);
        add(local);
    }
    return err;
}

const struct sa* SipNetwork::media_address(int af) {
    const struct sa* a = net_laddr_af(baresip_network(), af);
    if (a != nullptr && sa_isset(a, SA_ADDR)) return a;
    // Falls back to the other family, which may have no address either.
    return net_laddr_af(baresip_network(), af == AF_INET ? AF_INET6 : AF_INET);
}

// The check has already taken the new address.
void SipNetwork::changed(void* arg) { static_cast<SipNetwork*>(arg)->moved_(); }

}  // namespace solvani::sip_engine
