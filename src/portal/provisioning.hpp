#pragma once

// This PC's life with its provisioning portal: activation with a one-time
// code, the configuration refresh (the page's command and the background
// loop), deactivation, revocation by the portal, and the status the settings
// page shows. The state lives in provisioning.json (present exactly while the
// PC is activated) and the device token in the credential store.
//
// Activation and refresh hold provisioning_lock from their start until the
// state is written, portal request and apply included, and update the engine
// and tell the page only after releasing it; deactivation and revocation hold
// it throughout, engine requests and events included.

#include <expected>
#include <string>
#include <string_view>

#include "portal/portal_context.hpp"
#include "portal/provisioning_records.hpp"

namespace solvani {

inline constexpr std::string_view portal_address_missing_text = "Indica l'indirizzo del server di attivazione";
inline constexpr std::string_view device_token_missing_text =
    "Manca il token di questo PC nel portachiavi: va riattivato";

// The page's activate_device: the reply is the tenant's name (possibly
// empty). A failure before the token is stored changes nothing; a failed
// apply puts back the token of an earlier activation (or removes the new one
// when there was none).
[[nodiscard]] std::expected<std::string, std::string> activate_device(PortalContext& ctx, std::string_view server,
                                                                      std::string_view code);

// One configuration refresh, for the page's provisioning_refresh and the
// loop. Nothing to do (success) when the PC is not activated. Each attempt
// with a token records its time and its failure's text in the state; a
// portal that no longer knows the PC revokes it (deactivate_locally).
[[nodiscard]] std::expected<void, std::string> provisioning_refresh_body(PortalContext& ctx);

// The page's deactivate_device: tells the portal (best effort, within the
// notice's time-out), removes everything the portal brought and emits
// "contacts-updated". Never fails.
void deactivate_device(PortalContext& ctx);

// Removes the token, provisioning.json, the managed entry with its password
// and registration, and the "pbx" contacts. The user's entries that an apply
// dropped are not brought back. Every failure is ignored. The caller holds
// provisioning_lock.
void deactivate_locally(PortalContext& ctx);

// The state as it is at this moment; takes no lock, never fails.
[[nodiscard]] ProvStatus provisioning_status(const PortalContext& ctx);

}  // namespace solvani
