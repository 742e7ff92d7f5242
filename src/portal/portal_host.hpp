#pragma once

// What the provisioning client asks of the application above it: the two
// events it tells the page. Like the TelephonyHost, every operation is
// posted and returns at once, takes no lock of the application state and may
// be called from any thread; an event that cannot be delivered is dropped.

namespace solvani {

class PortalHost {
public:
    virtual ~PortalHost() = default;

    // "contacts-updated", without data: the "pbx" contacts changed.
    virtual void emit_contacts_updated() = 0;
    // "provisioning-changed" {"revoked": …}: a configuration was applied
    // (false), or the portal no longer knows this PC (true).
    virtual void emit_provisioning_changed(bool revoked) = 0;
};

}  // namespace solvani
