#pragma once

// The backup of this PC's configuration, made from the current state.

#include <cstdint>
#include <expected>
#include <string>

#include "support/backup.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

// The user's own accounts (default null when it named the managed one), the
// contacts typed or imported, the key panel and the call history, the
// forwarding, echo cancellation and volume, the window preferences and the
// custom hold music. Each field is copied under its own lock; no lock is held
// while a file is read. The error is the account file's text or the system's
// text for hold music that cannot be read.
[[nodiscard]] std::expected<Backup, std::string> build_backup(TelephonyContext& ctx);
// The same, made at a given clock reading in Unix seconds.
[[nodiscard]] std::expected<Backup, std::string> build_backup_at(TelephonyContext& ctx, std::uint64_t unix_secs);

}  // namespace solvani
