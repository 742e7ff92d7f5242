#pragma once

// Running the Outlook export script in Windows PowerShell under a deadline.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact.hpp"
#include "contacts/outlook_error.hpp"

namespace solvani {

struct ClassicExportSetup {
    // Empty: the system's Windows PowerShell.
    std::filesystem::path program;
    // From the start of PowerShell to its termination.
    std::chrono::milliseconds deadline = std::chrono::seconds(120);
};

// The argument of -EncodedCommand: the text as UTF-16 little-endian without
// a byte-order mark, in standard padded Base64.
[[nodiscard]] std::string powershell_encoded_command(std::string_view script);

// Runs the script and reads its answer: the contacts of the classic Outlook
// profile (source "outlook", not yet normalised), or the text to show.
// Blocks until PowerShell has ended or has been stopped at the deadline, with
// both of its output streams read to their end; takes no lock and touches no
// stored data. Sub-folders the script could not read are only reported on
// our own standard error.
[[nodiscard]] std::expected<std::vector<Contact>, OutlookError> run_classic_export(const ClassicExportSetup& setup);

}  // namespace solvani
