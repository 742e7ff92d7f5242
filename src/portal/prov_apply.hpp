#pragma once

// The portal's configuration turned into the program's own state: its
// account becomes the managed entry "portale" of accounts.json (the user's
// own entries with the same address, letter case aside, give way to it), its
// password goes to the credential store, and its extensions replace the
// contacts of source "pbx". The engine and the page follow afterwards, once
// the caller has released the provisioning lock.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "account/account.hpp"
#include "contacts/contact.hpp"
#include "portal/portal_context.hpp"
#include "portal/provisioning_records.hpp"

namespace solvani {

// What an apply changed, for the engine update after it.
struct ApplyOutcome {
    // The user's entries that gave way to the managed one, in list order.
    std::vector<AccountConfig> removed;
    // The managed entry's account before the apply; none when it is new.
    std::optional<AccountConfig> previous;
    // Whether the managed account must be registered again.
    bool changed = false;
};

// One contact per extension, in order: source "pbx", one phone labelled
// "Interno"; a blank name becomes "Interno" and the number.
[[nodiscard]] std::vector<Contact> pbx_contacts(const std::vector<Extension>& extensions);

// Runs with provisioning_lock held by the caller. The list is changed
// through update_accounts, with the managed password stored before the list
// that names it is saved and the password of a changed address dropped only
// after. A failure is the account or contacts store's text; what earlier
// steps wrote stays written.
[[nodiscard]] std::expected<ApplyOutcome, std::string> apply_prov_config(PortalContext& ctx, const ProvConfig& config);

// Without provisioning_lock, on the caller's thread: unregisters the entries
// that gave way, registers the managed account again when it changed,
// refreshes the extension watches and emits "contacts-updated" and
// "provisioning-changed" {"revoked": false}. Failures are ignored.
void after_prov_change(PortalContext& ctx, const ApplyOutcome& outcome);

}  // namespace solvani
