/*
 * Writes a backup as indented JSON and reads one back, refusing a damaged or foreign file with an
 * Italian text for the user. Loading goes from the file checks to `parse_backup`, which tests
 * size, marker and version before the typed reading, then checks accounts, keys and hold music.
 * The forward, audio and window parts stay as generic JSON throughout; the `restored_` functions
 * interpret them afterwards, so an unusable one there does not cost the user the rest of the
 * backup. Nothing is applied to the running program here.
 */
#include "support/backup.hpp"

#include <algorithm>
#include <cmath>

#include "json/json_text_reader.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "settings/wav_chunks.hpp"
#include "text/base64.hpp"

namespace solvani {

namespace {

constexpr std::string_view too_large_text = "Il file è troppo grande per essere un backup di Solvani";
constexpr std::string_view not_a_backup_text = "Il file non è un backup di Solvani";
constexpr std::string_view moh_unreadable_text = "musica di attesa illeggibile nel backup";
constexpr std::string_view moh_invalid_text = "musica di attesa non valida nel backup";
constexpr std::uint32_t restored_volume_max = 400;

// Reads two bytes, low one first: 80 3E gives 0x3E80, which is 16000. The casts through unsigned
// char keep bytes from 0x80 up from being sign-extended. The caller makes sure that `at + 1` lies
// inside the text.
std::uint32_t le16_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t le32_at(std::string_view b, std::size_t at) { return le16_at(b, at) | le16_at(b, at + 2) << 16; }

// Names the version that wrote the document, or "sconosciuta" when that member is missing or not a
// string.
std::string newer_version_text(const JsonValue& doc) {
    const auto it = doc.find("app_version");
    const std::string version = it != doc.end() && it->is_string() ? it->get<std::string>() : "sconosciuta";
    return "Il backup è stato fatto con una versione più recente di Solvani (" + version +
           "): aggiorna l'app e riprova";
}

// The engine plays hold music as it stands: 16-bit mono PCM at 16 kHz, with
// its samples all present.
bool is_engine_moh_wav(std::string_view wav) {
    bool format_ok = false;
    bool data_ok = false;
    WavChunkWalk walk(wav);
    // The walk ends at the first data chunk, so a format chunk counts only if it stands before it.
    // A file without either chunk is refused.
    while (auto chunk = walk.next()) {
        if (chunk->id == "fmt " && chunk->body.size() >= 16) {
            const std::string_view f = chunk->body;
            // Format tag 1 (PCM), one channel, 16000 samples a second, 16 bits a sample. The last
            // field ends at byte 16, hence the size test above.
            format_ok = le16_at(f, 0) == 1 && le16_at(f, 2) == 1 && le32_at(f, 4) == 16000 && le16_at(f, 14) == 16;
        } else if (chunk->id == "data") {
            // A body shorter than the size its header declares means the file was cut off.
            data_ok = chunk->body.size() == chunk->size;
            break;
        }
    }
    return format_ok && data_ok;
}

// Whether the document's last audio "volume" is written as a plain
// non-negative integer too large for 64 bits: the generic reading holds it as
// a double, indistinguishable from a fraction or an exponent, so only the
// text tells. The document is known to be well formed.
bool volume_beyond_64_bits(std::string_view text) {
    // Duplicate members decide the bookkeeping: a later "audio" or "volume" replaces an earlier
    // one, so each resets or overwrites the flag. For a volume of 18446744073709551616 (2 to the
    // power of 64) the result is true; for 2.5, 1e30 or 400 it is false.
    JsonTextReader r(text);
    bool beyond = false;
    auto walk = [&]() -> JsonResult<void> {
        if (auto b = r.begin_object(); !b) return b;
        for (bool first = true;; first = false) {
            auto key = r.next_key(first);
            if (!key) return std::unexpected(key.error());
            if (!*key) return {};
            auto type = r.peek_type();
            if (!type) return std::unexpected(type.error());
            if (**key == "audio") beyond = false;
            if (**key != "audio" || *type != JsonType::Object) {
                if (auto s = r.skip_value(); !s) return s;
                continue;
            }
            if (auto b = r.begin_object(); !b) return b;
            for (bool inner_first = true;; inner_first = false) {
                auto inner = r.next_key(inner_first);
                if (!inner) return std::unexpected(inner.error());
                if (!*inner) break;
                auto kind = r.peek_type();
                if (!kind) return std::unexpected(kind.error());
                if (**inner != "volume" || *kind != JsonType::Number) {
                    if (**inner == "volume") beyond = false;
                    if (auto s = r.skip_value(); !s) return s;
                    continue;
                }
                const std::size_t start = r.mark().offset;
                auto number = r.read_number();
                if (!number) return std::unexpected(number.error());
                // The number's own characters, cut out between the reader's positions before and
                // after it. Read as a float yet written without point, exponent or minus sign, it
                // can only be an integer that did not fit.
                const std::string_view lexeme = text.substr(start, r.mark().offset - start);
                beyond = number->form == JsonNumber::Form::Float && lexeme.find_first_of(".eE-") == std::string_view::npos;
            }
        }
    };
    // A reading error also gives false, which leaves the volume as it was parsed.
    return walk() && beyond;
}

}  // namespace

JsonResult<Backup> backup_from_value(const JsonValue& value) { return from_json_value<Backup>(value); }

JsonResult<MohData> moh_data_from_value(const JsonValue& value) { return from_json_value<MohData>(value); }

void write_field_keys_pretty(JsonWriter& w, const KeyPanel& panel) {
    w.key("keys");
    key_panel_to_json_pretty(panel, w);
}

void write_field_value_pretty(JsonWriter& w, std::string_view key, const JsonValue& value) {
    w.key(key);
    w.generic(value);
}

// Without hold music the member is still written, as null, so the document has the same top-level
// members either way.
void write_field_moh_pretty(JsonWriter& w, const std::optional<MohData>& moh) {
    w.key("moh");
    if (!moh) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("name");
    w.string(moh->name);
    write_field_f32_pretty(w, "secs", moh->secs);
    w.key("wav");
    w.string(moh->wav);
    w.end_object();
}

void write_field_history_pretty(JsonWriter& w, const std::vector<CallRecord>& history) {
    w.key("history");
    w.begin_array();
    for (const auto& record : history) call_record_to_json_pretty(record, w);
    w.end_array();
}

// The members come out in a fixed order, with the marker and version first. The accounts and
// contacts use the shared typed writers, and the helpers above write the rest.
std::string write_backup_json(const Backup& backup) {
    JsonWriter w(JsonWriter::Layout::Indented);
    w.begin_object();
    w.key("format");
    w.string(backup.format);
    w.key("version");
    w.u64(backup.version);
    w.key("app_version");
    w.string(backup.app_version);
    w.key("created_at");
    w.u64(backup.created_at);
    w.key("device");
    w.string(backup.device);
    w.key("accounts");
    JsonKind<Accounts>::write(w, backup.accounts);
    w.key("contacts");
    JsonKind<std::vector<Contact>>::write(w, backup.contacts);
    write_field_keys_pretty(w, backup.keys);
    write_field_value_pretty(w, "forward", backup.forward);
    write_field_value_pretty(w, "audio", backup.audio);
    write_field_value_pretty(w, "window", backup.window);
    write_field_moh_pretty(w, backup.moh);
    write_field_history_pretty(w, backup.history);
    w.end_object();
    return w.take();
}

MohData make_backup_moh(const MohSettings& settings, std::string_view wav) {
    float secs = settings.secs;
    // JSON has no NaN or infinity, so a duration that is not finite is worked out again from the
    // length of the sound data, with zero length when none is found.
    if (!std::isfinite(secs)) secs = moh_secs_from_data_length(wav_data_length(wav).value_or(0));
    return {.name = settings.name, .secs = secs, .wav = base64_encode(wav)};
}

// Text that is not strict base64 gives the "unreadable" error; bytes that decode but are not
// playable hold music give the "invalid" one.
std::expected<std::string, std::string> decode_backup_moh(const MohData& moh) {
    auto bytes = base64_decode_strict(moh.wav);
    if (!bytes) return std::unexpected(std::string(moh_unreadable_text));
    // 44 bytes is the smallest complete header: 12 for RIFF/WAVE, 8 + 16 for the format chunk and
    // 8 for the data chunk's own header.
    if (bytes->size() < 44 || !is_riff_wave(*bytes) || !is_engine_moh_wav(*bytes)) {
        return std::unexpected(std::string(moh_invalid_text));
    }
    return std::move(*bytes);
}

// The order of the checks decides which message the user sees, and the first failure ends the
// reading. `check_keys` is supplied by the caller and judges the key panel.
std::expected<Backup, std::string> parse_backup(std::string_view bytes, const KeyPanelCheck& check_keys) {
    if (bytes.size() > backup_max_bytes) return std::unexpected(std::string(too_large_text));
    auto doc = parse_json_value(bytes);
    if (!doc) return std::unexpected(std::string(not_a_backup_text));
    // A document that is not an object is never searched; the test below refuses it before the
    // iterator is looked at.
    const auto format = doc->is_object() ? doc->find("format") : doc->end();
    if (!doc->is_object() || format == doc->end() || !format->is_string() ||
        format->get<std::string>() != backup_format_marker) {
        return std::unexpected(std::string(not_a_backup_text));
    }
    const auto version = doc->find("version");
    // Tested before the typed reading, so a document with another layout is answered with the
    // advice to update and not reported as damaged.
    if (version == doc->end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != backup_document_version) {
        return std::unexpected(newer_version_text(*doc));
    }
    auto backup = backup_from_value(*doc);
    if (!backup) {
        const JsonError& e = backup.error();
        return std::unexpected("Backup danneggiato: " + (e.path.empty() ? e.message : e.path + ": " + e.message));
    }
    // Managed accounts are dropped before validation: they are not restored, and a bad one cannot
    // make the whole backup fail.
    std::erase_if(backup->accounts.list, [](const AccountEntry& e) { return e.managed; });
    if (auto ok = validate_accounts(backup->accounts); !ok) {
        return std::unexpected("Account del backup non validi: " + ok.error().text());
    }
    if (auto ok = check_keys(backup->keys); !ok) {
        return std::unexpected("Pulsantiera del backup non valida: " + ok.error());
    }
    if (backup->moh) {
        // Decoded only as a check. The backup keeps the base64 text, so whoever restores the music
        // decodes it again.
        if (auto wav = decode_backup_moh(*backup->moh); !wav) return std::unexpected(wav.error());
    }
    // Such a volume was parsed as a double, which `restored_audio` would pass over. Putting the
    // cap in its place treats it like any other oversized integer. The flag is only true when the
    // last "audio" is an object, so the member can be set.
    if (volume_beyond_64_bits(bytes)) backup->audio["volume"] = restored_volume_max;
    return std::move(*backup);
}

std::expected<Backup, std::string> load_backup_file(const std::filesystem::path& path, const KeyPanelCheck& check_keys) {
    // Only a regular file is opened: a FIFO or a device could hold the
    // reader for ever, or feed it without end.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) return std::unexpected(describe_error(ec));
    // The status follows symbolic links, so a link to a regular file is accepted.
    if (!std::filesystem::is_regular_file(status)) return std::unexpected(std::string(not_a_backup_text));
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(describe_error(ec));
    if (size > backup_max_bytes) return std::unexpected(std::string(too_large_text));
    // One byte past the limit is enough to refuse a file that grew meanwhile.
    auto bytes = read_file_prefix(path, static_cast<std::size_t>(backup_max_bytes) + 1);
    if (!bytes) {
        const auto e = bytes.error();
        // The path may have come to name something else since the status check, so these two
        // errors get the same text as a path that is not a regular file.
        if (e == std::errc::invalid_argument || e == std::errc::is_a_directory) {
            return std::unexpected(std::string(not_a_backup_text));
        }
        return std::unexpected(describe_error(e));
    }
    return parse_backup(*bytes, check_keys);
}

// Settings that cannot be read give nothing instead of an error, so the caller can go on with the
// other parts.
std::optional<ForwardSettings> restored_forward(const Backup& backup) {
    auto settings = forward_settings_from_value(backup.forward);
    if (!settings) return std::nullopt;
    return std::move(*settings);
}

std::optional<WindowPrefs> restored_window(const Backup& backup) {
    auto prefs = window_prefs_from_value(backup.window);
    if (!prefs) return std::nullopt;
    return *prefs;
}

// Each member is taken on its own, and one that is missing or of the wrong type leaves its field
// as it started. A volume of 250 stays 250 and 4294967301 becomes 400, where narrowing first would
// have made it 5. Negative numbers and fractions are not taken.
RestoredAudio restored_audio(const Backup& backup) {
    RestoredAudio out;
    if (!backup.audio.is_object()) return out;
    if (auto it = backup.audio.find("echo_cancel"); it != backup.audio.end() && it->is_boolean()) {
        out.echo_cancel = it->get<bool>();
    }
    if (auto it = backup.audio.find("volume"); it != backup.audio.end() && it->is_number_unsigned()) {
        // Capped as u64 before narrowing, so a huge value is 400, never a wrapped one.
        out.volume = static_cast<std::uint32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), restored_volume_max));
    }
    return out;
}

std::string restore_result_to_json(const RestoreSummary& summary) { return to_json_compact(summary); }

}  // namespace solvani
