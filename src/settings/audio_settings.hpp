#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json/json_record.hpp"

namespace solvani {

// The engine's devices, echo cancellation and the call volume; kept in
// audio.json. A default-made record is audio_settings_default(). The record
// bounds nothing: the commands check what they set.
struct AudioSettings {
    std::string input = "default";
    std::string output = "default";
    bool echo_cancel = true;
    std::uint32_t volume = 100;
};

// One entry of the device lists shown by the page.
struct AudioDevice {
    std::string id;
    std::string name;
};

// The get_audio reply.
struct AudioView {
    AudioSettings settings;
    std::vector<AudioDevice> inputs;
    std::vector<AudioDevice> outputs;
};

// The change_volume reply: the stored volume and the range the command keeps to.
struct VolumeView {
    std::uint32_t percent = 100;
    std::uint32_t min = 25;
    std::uint32_t max = 400;
};

template <>
struct RecordTraits<AudioSettings> {
    static constexpr std::string_view name = "AudioSettings";
    static constexpr std::size_t min_elements = 3;
    static constexpr auto fields = std::make_tuple(
        json_required("input", &AudioSettings::input), json_required("output", &AudioSettings::output),
        json_required("echo_cancel", &AudioSettings::echo_cancel), json_default("volume", &AudioSettings::volume));
};

template <>
struct RecordTraits<AudioDevice> {
    static constexpr std::string_view name = "AudioDevice";
    static constexpr std::size_t min_elements = 2;
    static constexpr auto fields =
        std::make_tuple(json_required("id", &AudioDevice::id), json_required("name", &AudioDevice::name));
};

template <>
struct RecordTraits<AudioView> {
    static constexpr std::string_view name = "AudioView";
    static constexpr std::size_t min_elements = 3;
    static constexpr auto fields = std::make_tuple(json_required("settings", &AudioView::settings),
                                                   json_required("inputs", &AudioView::inputs),
                                                   json_required("outputs", &AudioView::outputs));
};

template <>
struct RecordTraits<VolumeView> {
    static constexpr std::string_view name = "VolumeView";
    static constexpr std::size_t min_elements = 3;
    static constexpr auto fields = std::make_tuple(json_required("percent", &VolumeView::percent),
                                                   json_required("min", &VolumeView::min),
                                                   json_required("max", &VolumeView::max));
};

inline constexpr std::string_view audio_settings_file = "audio.json";

// A device id the engine may be given: 1 to 120 bytes without control
// characters. Stored ids that fail it are never sent to the engine.
inline constexpr std::size_t audio_device_id_limit = 120;
[[nodiscard]] bool is_audio_device_id(std::string_view id);

// The first entry of both device lists: the system's own choice.
[[nodiscard]] AudioDevice system_default_device();

[[nodiscard]] AudioSettings audio_settings_default();
[[nodiscard]] JsonResult<AudioSettings> audio_settings_from_json(std::string_view text);
[[nodiscard]] JsonResult<AudioSettings> audio_settings_from_value(const JsonValue& value);
[[nodiscard]] std::string audio_settings_to_json_pretty(const AudioSettings& settings);
[[nodiscard]] std::string audio_settings_to_json(const AudioSettings& settings);
[[nodiscard]] std::string audio_reply_to_json(const AudioView& view);
[[nodiscard]] std::string device_to_json(const AudioDevice& device);
[[nodiscard]] std::string volume_reply_to_json(const VolumeView& view);

// audio.json of the data folder at start-up; missing, unreadable or refused
// gives audio_settings_default(), and the file is left as it is.
[[nodiscard]] AudioSettings load_audio_settings(const std::filesystem::path& data_dir);
[[nodiscard]] std::expected<void, std::error_code> save_audio_settings(const std::filesystem::path& data_dir,
                                                                       const AudioSettings& settings);

}  // namespace solvani
