/*
 * Moves the call-forwarding record between memory, JSON and its file in the data folder. Loading
 * hands the parser to the shared file helper and saving hands it the indented text, so both depend
 * on the one field table in the header.
 */
#include "settings/forward_settings.hpp"

#include "platform/data_file.hpp"

namespace solvani {

JsonResult<ForwardSettings> forward_settings_from_json(std::string_view text) {
    return from_json_text<ForwardSettings>(text);
}

JsonResult<ForwardSettings> forward_settings_from_value(const JsonValue& value) {
    return from_json_value<ForwardSettings>(value);
}

std::string forward_settings_to_json_pretty(const ForwardSettings& settings) { return to_json_indented(settings); }

JsonValue forward_settings_to_value(const ForwardSettings& settings) { return to_json_value(settings); }

// The reply is the whole record, so a field added to the table appears here as well as in the
// file.
std::string forwarding_reply_to_json(const ForwardSettings& settings) { return to_json_compact(settings); }

ForwardSettings load_forward_settings(const std::filesystem::path& data_dir) {
    DataFile file{data_dir / forward_settings_file};
    return load_data_file(file, ForwardSettings{}, forward_settings_from_json);
}

std::expected<void, std::error_code> save_forward_settings(const std::filesystem::path& data_dir,
                                                           const ForwardSettings& settings) {
    DataFile file{data_dir / forward_settings_file};
    return write_data_file(file, forward_settings_to_json_pretty(settings));
}

}  // namespace solvani
