#pragma once

// The call-history workbook: the sheet "Chiamate" with one row per call and
// the sheet "Riepilogo" with the period, the lines and the call counts.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "history/history_export.hpp"

namespace solvani {

// The most characters a cell holds; longer texts are cut to it.
inline constexpr std::size_t xlsx_cell_chars = 32767;

// Writes the workbook to `path`, replacing a file there. The error is the
// workbook writer's own text. Nothing reaches the disk before every cell has
// been accepted.
[[nodiscard]] std::expected<void, std::string> write_history_xlsx(const std::filesystem::path& path,
                                                                  std::span<const ExportRow> rows,
                                                                  std::string_view lines);

// A text as a cell can hold it: at most xlsx_cell_chars characters, and
// U+0000, U+FFFE and U+FFFF (which no workbook may contain) as U+FFFD.
[[nodiscard]] std::string xlsx_cell_text(std::string_view text);

}  // namespace solvani
