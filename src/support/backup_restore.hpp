#pragma once

// Applying a tested backup to this PC.

#include <expected>
#include <string>

#include "support/backup.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

// Replaces the user's own accounts, the local and imported contacts, the key
// panel (its side stays), forwarding, the window preferences and the hold
// music with the backup's, takes over echo cancellation and the volume, adds
// the backup's calls to the history, then brings a running engine in line.
// Steps run in that order and a failing one ends the restore with its text:
// what the steps before it did stays. A section of the backup that cannot be
// read leaves its setting as it is, as does an enabled forwarding whose
// target the restored accounts cannot dial.
[[nodiscard]] std::expected<RestoreSummary, std::string> restore_backup(TelephonyContext& ctx, Backup backup);

}  // namespace solvani
