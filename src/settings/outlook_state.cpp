/*
 * Reads and writes the Outlook link state as JSON text, using the field tables from the header.
 * Loading folds a failed read and a failed parse into one default state, while saving passes the
 * write error back.
 */
#include "settings/outlook_state.hpp"

#include "platform/atomic_file.hpp"

namespace solvani {

JsonResult<OutlookState> outlook_state_from_json(std::string_view text) { return from_json_text<OutlookState>(text); }

std::string outlook_status_to_json(const OutlookStatus& status) { return to_json_compact(status); }

OutlookState load_outlook_state(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return {};
    auto state = outlook_state_from_json(*text);
    if (!state) return {};
    return std::move(*state);
}

std::expected<void, std::error_code> save_outlook_state(const std::filesystem::path& path, const OutlookState& state) {
    return write_file_atomic(path, to_json_indented(state));
}

}  // namespace solvani
