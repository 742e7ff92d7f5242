#pragma once

// The history view's commands: the listing with contact and line names,
// emptying the list, and the export to a workbook.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command_binding.hpp"
#include "history/call_history.hpp"

namespace solvani {

class App;
struct AppState;

inline constexpr std::string_view history_empty_text = "Lo storico è vuoto";

// Newest first, each record with the name of the first contact owning its
// peer and the name of its stored account. Never fails.
[[nodiscard]] std::vector<HistoryItem> get_history(AppState& state);
// Empties the list (calls in progress stay) and saves; the error is the file
// system's text, and the list stays empty all the same.
[[nodiscard]] std::expected<void, std::string> clear_history(AppState& state);
// Asks for a file name and writes the workbook; the written path, or none
// when the dialog was cancelled. Runs on a worker: the dialog and the writing
// hold no lock.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> export_history(App& app);

[[nodiscard]] std::vector<CommandBinding> history_commands();

}  // namespace solvani
