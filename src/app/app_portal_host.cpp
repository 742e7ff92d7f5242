/*
 * Passes the provisioning client's two notifications to the page as events and discards whatever
 * the emitters return.
 */
#include "app/app_portal_host.hpp"

#include "app/events.hpp"

namespace solvani {

void AppPortalHost::emit_contacts_updated() { (void)emit_empty(app_, event::contacts_updated); }

void AppPortalHost::emit_provisioning_changed(bool revoked) {
    (void)emit_json(app_, event::provisioning_changed, JsonValue{{"revoked", revoked}});
}

}  // namespace solvani
