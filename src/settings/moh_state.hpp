#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "json/json_record.hpp"

namespace solvani {

// moh.json in the data folder: the custom hold music installed in the
// engine folder.
inline constexpr std::string_view moh_settings_file = "moh.json";
struct MohSettings {
    std::string file;  // bare name inside the engine folder
    std::string name;  // the user's file name as shown
    float secs = 0.0f;
};

// Reply of the hold-music status query and of choosing a new file.
struct MohStatus {
    bool custom = false;
    std::string name;
    float secs = 0.0f;
    bool truncated = false;
};

template <>
struct RecordTraits<MohSettings> {
    static constexpr std::string_view name = "MohSettings";
    static constexpr std::size_t min_elements = 3;
    static constexpr auto fields = std::make_tuple(json_required("file", &MohSettings::file),
                                                   json_required("name", &MohSettings::name),
                                                   json_required("secs", &MohSettings::secs));
};

[[nodiscard]] JsonResult<MohSettings> moh_settings_from_json(std::string_view text);

// Appends the compact reply form to `out`.
void moh_status_to_json(const MohStatus& status, std::string& out);
[[nodiscard]] std::string moh_status_reply(const MohStatus& status);
// The status of what load_moh_settings found; no music gives the defaults.
[[nodiscard]] MohStatus moh_status_of(const std::optional<MohSettings>& installed);

// One member "key": number at the writer's depth; the layout is the writer's
// (indented for moh.json and the backup, compact for the status reply).
void write_field_f32_pretty(JsonWriter& w, std::string_view key, float value);
void write_field_f32(JsonWriter& w, std::string_view key, float value);

// True only for the names the installer gives: "moh-custom-<digits>.wav",
// optionally "moh-custom-<digits>-<digits>.wav". Anything else (a folder, a
// path, another extension) is not custom hold music, so a hand-edited or
// restored moh.json can never point the engine or the backup outside the
// engine folder.
[[nodiscard]] bool is_custom_moh_file_name(std::string_view file);

// Length of the "data" chunk of a RIFF/WAVE file (cut to the bytes present);
// nullopt when there is none.
[[nodiscard]] std::optional<std::uint64_t> wav_data_length(std::string_view wav);
// Playing time of 16-bit mono 16 kHz samples: bytes / 2 / 16000.
[[nodiscard]] float moh_secs_from_data_length(std::uint64_t bytes);

// The installed custom hold music: moh.json read and parsed, its `file` a
// custom hold-music name, and that file present in `engine_dir`. A length
// that is not finite is recomputed from the file. Anything amiss is nullopt
// (the default music), never an error.
[[nodiscard]] std::optional<MohSettings> load_moh_settings(const std::filesystem::path& moh_json,
                                                           const std::filesystem::path& engine_dir);

// Rewrites moh.json whole (atomically) and gives the record as stored. `wav`
// is the converted music the record names: a length that is not finite is
// never stored but recomputed from it. A name that is_custom_moh_file_name
// refuses is invalid_argument.
[[nodiscard]] std::expected<MohSettings, std::error_code> save_moh_settings(const std::filesystem::path& moh_json,
                                                                            MohSettings settings, std::string_view wav);

}  // namespace solvani
