#pragma once

// The seam between the application and the provisioning client.
//
// The client sits above the telephony layer, beside the help desk, and below
// the application: it reaches accounts, passwords, contacts, the engine and
// the extension watches through the application's TelephonyContext, and adds
// what provisioning alone needs: the provisioning lock, how requests reach
// the portal (trust anchors and time-outs) and the host of its events. The
// application builds the one context beside its TelephonyContext and keeps it
// as long; nothing is global.
//
// Lock order: provisioning_lock is taken first and held across portal and
// engine requests; inside it the accounts lock (update_accounts), the
// contacts lock and watch_sync_lock (the watch refresh of an engine update)
// are taken one at a time. Nothing that holds watch_sync_lock takes
// provisioning_lock.

#include <filesystem>

#include "platform/serial_lock.hpp"
#include "portal/portal_credentials.hpp"
#include "portal/portal_host.hpp"
#include "portal/portal_requests.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

struct PortalContext {
    TelephonyContext& telephony;
    // Serialises activation, every refresh (command and loop) and deactivation.
    SerialLock& provisioning_lock;
    PortalLink link;
    PortalHost& host;

    [[nodiscard]] std::filesystem::path state_path() const { return telephony.data_dir / provisioning_file; }
};

}  // namespace solvani
