/*
 * Converts the audio settings and the replies about them to and from JSON, and keeps the settings
 * in a file of the data folder. The conversions go through shared templates that work from the
 * field tables in the header, so a new field has to be listed there. Load and save each build
 * their DataFile from the folder, so nothing is held between them.
 */
#include "settings/audio_settings.hpp"

#include "platform/data_file.hpp"
#include "text/engine_value.hpp"

namespace solvani {

bool is_audio_device_id(std::string_view id) {
    return !id.empty() && id.size() <= audio_device_id_limit && !has_control_character(id);
}

AudioDevice system_default_device() { return {"default", "Predefinito di sistema"}; }

// The values go by position: input, output, echo cancellation, volume. Two string members swapped
// in the struct would still compile.
AudioSettings audio_settings_default() { return {"default", "default", true, 100}; }

JsonResult<AudioSettings> audio_settings_from_json(std::string_view text) {
    return from_json_text<AudioSettings>(text);
}

JsonResult<AudioSettings> audio_settings_from_value(const JsonValue& value) {
    return from_json_value<AudioSettings>(value);
}

std::string audio_settings_to_json_pretty(const AudioSettings& settings) { return to_json_indented(settings); }

std::string audio_settings_to_json(const AudioSettings& settings) { return to_json_compact(settings); }

std::string audio_reply_to_json(const AudioView& view) { return to_json_compact(view); }

std::string device_to_json(const AudioDevice& device) { return to_json_compact(device); }

std::string volume_reply_to_json(const VolumeView& view) { return to_json_compact(view); }

AudioSettings load_audio_settings(const std::filesystem::path& data_dir) {
    DataFile file{data_dir / audio_settings_file};
    return load_data_file(file, audio_settings_default(), audio_settings_from_json);
}

std::expected<void, std::error_code> save_audio_settings(const std::filesystem::path& data_dir,
                                                         const AudioSettings& settings) {
    DataFile file{data_dir / audio_settings_file};
    return write_data_file(file, audio_settings_to_json_pretty(settings));
}

}  // namespace solvani
