#pragma once

// The call history as the rows of the exported workbook: display texts and
// the duration in seconds, one row per record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact.hpp"
#include "history/call_history.hpp"

namespace solvani {

struct ExportRow {
    std::string date;  // local "%Y-%m-%d %H:%M:%S", empty when not representable
    std::string direction;
    std::string number;
    std::string name;
    std::string outcome;
    std::uint64_t duration = 0;
    std::string forwarded_to;
    std::string line;
};

inline constexpr std::string_view direction_in_text = "Entrata";
inline constexpr std::string_view direction_out_text = "Uscita";
inline constexpr std::string_view outcome_answered_text = "Risposta";
inline constexpr std::string_view outcome_forwarded_text = "Inoltrata";
inline constexpr std::string_view outcome_missed_text = "Persa";

// The line shown for a call's account text.
using LineLookup = std::function<std::string(std::string_view account)>;

[[nodiscard]] ExportRow format_history_row(const CallRecord& record, std::span<const Contact> contacts,
                                           const LineLookup& line_of);
[[nodiscard]] std::vector<ExportRow> collect_export_rows(std::span<const CallRecord> records,
                                                         std::span<const Contact> contacts, const LineLookup& line_of);

// "Risposta", "Inoltrata", "Persa", or what the SIP code of an unanswered
// outgoing call's end reason says.
[[nodiscard]] std::string call_outcome_label(const CallRecord& record);
// The user part of a sip: or sips: address, "%23" shown as "#".
[[nodiscard]] std::string display_number(std::string_view peer_uri);
// "2023-11-14 ..." -> "14/11/2023"; any other text unchanged.
[[nodiscard]] std::string format_date_dmy(std::string_view date_text);
// Rows of this direction and, when given, this outcome.
[[nodiscard]] std::size_t count_history_rows(std::span<const ExportRow> rows, std::string_view direction,
                                             std::optional<std::string_view> outcome);

// Unix seconds as local "%Y-%m-%d %H:%M:%S"; empty when not representable.
[[nodiscard]] std::string local_date_time_text(std::uint64_t unix_secs);
// The local date of unix seconds, "%Y-%m-%d"; empty when not representable.
[[nodiscard]] std::string local_date_text(std::uint64_t unix_secs);

}  // namespace solvani
