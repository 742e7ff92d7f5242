#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "json/json_record.hpp"

namespace solvani {

// Forwarding of every incoming call; kept in forward.json. The target is
// stored exactly as the page sent it.
struct ForwardSettings {
    bool enabled = false;
    std::string target;
};

template <>
struct RecordTraits<ForwardSettings> {
    static constexpr std::string_view name = "ForwardSettings";
    static constexpr std::size_t min_elements = 2;
    static constexpr auto fields = std::make_tuple(json_required("enabled", &ForwardSettings::enabled),
                                                   json_required("target", &ForwardSettings::target));
};

inline constexpr std::string_view forward_settings_file = "forward.json";

[[nodiscard]] JsonResult<ForwardSettings> forward_settings_from_json(std::string_view text);
[[nodiscard]] JsonResult<ForwardSettings> forward_settings_from_value(const JsonValue& value);
[[nodiscard]] std::string forward_settings_to_json_pretty(const ForwardSettings& settings);
[[nodiscard]] JsonValue forward_settings_to_value(const ForwardSettings& settings);
[[nodiscard]] std::string forwarding_reply_to_json(const ForwardSettings& settings);

// forward.json of the data folder at start-up; missing, unreadable or refused
// gives forwarding disabled with an empty target, and the file is left as it is.
[[nodiscard]] ForwardSettings load_forward_settings(const std::filesystem::path& data_dir);
[[nodiscard]] std::expected<void, std::error_code> save_forward_settings(const std::filesystem::path& data_dir,
                                                                         const ForwardSettings& settings);

}  // namespace solvani
