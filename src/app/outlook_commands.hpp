#pragma once

// The address book's two outside sources: the classic Outlook profile
// (contacts of source "outlook") and the Microsoft 365 link (source "m365"),
// of which this version only disconnects.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_binding.hpp"
#include "contacts/outlook_error.hpp"
#include "settings/outlook_state.hpp"

namespace solvani {

class App;
class CredentialStore;
struct AppState;

inline constexpr std::string_view m365_token_user = "m365-refresh-token";
inline constexpr std::string_view m365_connect_text = "Collegamento a Microsoft 365 non configurato in questa versione";
inline constexpr std::string_view m365_sync_text = "Microsoft 365 non configurato";

// outlook.json of the data folder; never fails (all fields absent instead).
[[nodiscard]] OutlookState load_outlook_state(const AppState& state);
// Rewrites outlook.json whole; a failure is not reported.
void save_outlook_state(const AppState& state, const OutlookState& outlook);

[[nodiscard]] OutlookStatus outlook_status(AppState& state);
// Runs the export holding no lock, then replaces the "outlook" contacts; the
// reply is how many the store added. Only a stored result moves
// classic_synced.
[[nodiscard]] std::expected<std::uint64_t, std::string> outlook_classic_sync(App& app);
// Deletes the Microsoft 365 token (its outcome ignored), removes the "m365"
// contacts and clears the two Microsoft 365 fields of outlook.json.
[[nodiscard]] std::expected<void, std::string> m365_disconnect(App& app, AppState& state);
// A missing token, or one the store fails to delete, is no error; only an
// entry that cannot even be formed is.
[[nodiscard]] std::expected<void, OutlookError> delete_m365_token(CredentialStore& store);

// outlook_status, outlook_classic_sync, m365_connect, m365_sync, m365_disconnect.
[[nodiscard]] std::vector<CommandBinding> outlook_commands();

}  // namespace solvani
