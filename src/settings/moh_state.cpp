/*
 * Decides whether custom hold music is installed, records it in moh.json and builds the status
 * reply. Loading accepts a record only when its name has the expected form and the file is there,
 * and saving applies the same name rule. Both work out a length that is not finite from the WAV
 * data, so a record that either one returns has a finite length.
 */
#include "settings/moh_state.hpp"

#include <cmath>

#include "platform/atomic_file.hpp"
#include "settings/wav_chunks.hpp"

namespace solvani {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

JsonResult<MohSettings> moh_settings_from_json(std::string_view text) { return from_json_text<MohSettings>(text); }

void write_field_f32_pretty(JsonWriter& w, std::string_view key, float value) {
    w.key(key);
    w.f32(value);
}

void write_field_f32(JsonWriter& w, std::string_view key, float value) { write_field_f32_pretty(w, key, value); }

void moh_status_to_json(const MohStatus& status, std::string& out) {
    JsonWriter w(JsonWriter::Layout::Compact);
    w.begin_object();
    w.key("custom");
    w.boolean(status.custom);
    w.key("name");
    w.string(status.name);
    write_field_f32(w, "secs", status.secs);
    w.key("truncated");
    w.boolean(status.truncated);
    w.end_object();
    out += w.take();
}

std::string moh_status_reply(const MohStatus& status) {
    std::string out;
    moh_status_to_json(status, out);
    return out;
}

MohStatus moh_status_of(const std::optional<MohSettings>& installed) {
    if (!installed) return {};
    // The stored record has no mark for a shortened file, so a status built from it reports false.
    return {.custom = true, .name = installed->name, .secs = installed->secs, .truncated = false};
}

bool is_custom_moh_file_name(std::string_view file) {
    constexpr std::string_view prefix = "moh-custom-";
    constexpr std::string_view suffix = ".wav";
    // The size test demands at least one character between prefix and suffix and keeps the
    // subtraction below from wrapping: "moh-custom-.wav" has 15 characters, exactly 11 + 4, and is
    // refused.
    if (file.size() <= prefix.size() + suffix.size() || !file.starts_with(prefix) || !file.ends_with(suffix)) {
        return false;
    }
    std::string_view stem = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    const auto dash = stem.find('-');
    if (dash == std::string_view::npos) return all_digits(stem);
    // The split is at the first dash, so "1-2-3" leaves "2-3", whose dash is no digit, and "12-"
    // leaves an empty part; both are refused.
    return all_digits(stem.substr(0, dash)) && all_digits(stem.substr(dash + 1));
}

std::optional<std::uint64_t> wav_data_length(std::string_view wav) {
    if (!is_riff_wave(wav)) return std::nullopt;
    WavChunkWalk walk(wav);
    while (auto chunk = walk.next()) {
        // The first data chunk ends the walk; chunks ahead of it, such as the format, are passed
        // over.
        if (chunk->id == "data") return chunk->body.size();
    }
    return std::nullopt;
}

float moh_secs_from_data_length(std::uint64_t bytes) {
    // An odd last byte is dropped by the division. For example 320000 bytes are 160000 samples,
    // which is 10 seconds.
    const std::uint64_t samples = bytes / 2;
    return static_cast<float>(static_cast<double>(samples) / 16000.0);
}

std::optional<MohSettings> load_moh_settings(const std::filesystem::path& moh_json,
                                             const std::filesystem::path& engine_dir) {
    auto text = read_file(moh_json);
    if (!text) return std::nullopt;
    auto settings = moh_settings_from_json(*text);
    // The name is checked before it is joined to the folder, so no path is built from a refused
    // one.
    if (!settings || !is_custom_moh_file_name(settings->file)) return std::nullopt;
    const auto wav_path = engine_dir / settings->file;
    std::error_code ec;
    // With the error code given, a failing lookup counts as no file instead of throwing. A folder
    // of that name is refused too.
    if (!std::filesystem::is_regular_file(wav_path, ec)) return std::nullopt;
    if (!std::isfinite(settings->secs)) {
        auto wav = read_file(wav_path);
        if (!wav) return std::nullopt;
        auto data = wav_data_length(*wav);
        if (!data) return std::nullopt;
        settings->secs = moh_secs_from_data_length(*data);
    }
    return std::move(*settings);
}

std::expected<MohSettings, std::error_code> save_moh_settings(const std::filesystem::path& moh_json,
                                                              MohSettings settings, std::string_view wav) {
    // Both refusals come before the write, so they leave the existing moh.json untouched.
    if (!is_custom_moh_file_name(settings.file)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (!std::isfinite(settings.secs)) {
        auto data = wav_data_length(wav);
        if (!data) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        settings.secs = moh_secs_from_data_length(*data);
    }
    // Written member by member, so the names here must match those in RecordTraits, by which
    // loading reads the file back.
    JsonWriter w(JsonWriter::Layout::Indented);
    w.begin_object();
    w.key("file");
    w.string(settings.file);
    w.key("name");
    w.string(settings.name);
    write_field_f32_pretty(w, "secs", settings.secs);
    w.end_object();
    if (auto written = write_file_atomic(moh_json, w.take()); !written) return std::unexpected(written.error());
    return settings;
}

}  // namespace solvani
