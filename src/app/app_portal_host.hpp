#pragma once

// The application's side of the provisioning client's PortalHost: its
// events go to the page through the event emitters.

#include "portal/portal_host.hpp"

namespace solvani {

class App;

class AppPortalHost final : public PortalHost {
public:
    explicit AppPortalHost(App& app) : app_(app) {}

    void emit_contacts_updated() override;
    void emit_provisioning_changed(bool revoked) override;

private:
    App& app_;
};

}  // namespace solvani
