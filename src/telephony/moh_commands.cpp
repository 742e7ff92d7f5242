/*
 * Installs, previews, resets and reports the hold music, which is kept as a file in the engine
 * folder and an entry in moh.json naming it. An install runs from install_moh_file through
 * apply_custom_moh to apply_custom_moh_at: convert, write the file, offer it to a running engine,
 * record it, prune the others. moh_reset undoes this, and offer_installed_moh repeats the offer to
 * a new engine. Those changes share ctx.moh_install_lock, while status and preview read without
 * it.
 */
#include "telephony/moh_commands.hpp"

#include <system_error>
#include <utility>

#include "engine/engine_commands.hpp"
#include "engine/engine_slot.hpp"
#include "platform/atomic_file.hpp"
#include "platform/describe_error.hpp"
#include "platform/path_utf8_lossy.hpp"
#include "platform/resource_path.hpp"
#include "telephony/custom_moh_files.hpp"
#include "telephony/moh_convert.hpp"
#include "telephony/moh_preview.hpp"
#include "text/unix_time.hpp"

namespace solvani {

namespace {

constexpr std::uint32_t preview_seconds = 30;

std::filesystem::path moh_json(const TelephonyContext& ctx) { return ctx.data_dir / moh_settings_file; }

}  // namespace

std::optional<MohSettings> load_moh_settings(const TelephonyContext& ctx) {
    return load_moh_settings(moh_json(ctx), moh_engine_folder(ctx.data_dir));
}

MohStatus moh_status(const TelephonyContext& ctx) { return moh_status_of(load_moh_settings(ctx)); }

std::expected<MohSettings, std::string> apply_custom_moh(TelephonyContext& ctx, std::string_view wav, std::string name,
                                                         float secs) {
    // The clock is read before the lock is taken, so two waiting installs can carry the same
    // second; the search for an unused name keeps their files apart.
    return apply_custom_moh_at(ctx, wav, std::move(name), secs, ctx.clock());
}

std::expected<MohSettings, std::string> apply_custom_moh_at(TelephonyContext& ctx, std::string_view wav,
                                                            std::string name, float secs, std::uint64_t unix_secs) {
    const auto serial = ctx.moh_install_lock.lock();
    const auto folder = moh_engine_folder(ctx.data_dir);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A folder that already exists leaves ec clear, so only a real failure ends the install here.
    if (ec) return std::unexpected(describe_error(ec));
    // Never the name of a file already there: replacing the music in force
    // and then having the engine refuse the new one would leave none.
    const std::string file = unused_custom_moh_name(folder, unix_secs);
    const auto path = folder / file;
    if (auto written = write_file_atomic(path, wav); !written) return std::unexpected(describe_error(written.error()));

    if (auto engine = engine_handle(ctx.engine)) {
        // The engine gets the bare file name, so the file must already be complete in its folder.
        auto answer = engine_request(**engine, "lvmohfile", file, engine_command_timeout);
        // Without an answer it is unknown whether the engine took the file, so it stays on disk;
        // only an explicit refusal deletes it.
        if (!answer) return std::unexpected(answer.error().text());
        if (!answer->ok) {
            // A failed removal is ignored, so the caller still gets the engine's reason.
            std::filesystem::remove(path, ec);
            return std::unexpected(std::string(moh_refused_prefix) + std::string(trim_engine_data(answer->data)));
        }
    }
    // Without an engine the next start hands the file over (offer_installed_moh).

    auto stored = save_moh_settings(moh_json(ctx), MohSettings{file, std::move(name), secs}, wav);
    // Returning here skips the prune, so the older custom files stay on disk.
    if (!stored) return std::unexpected(describe_error(stored.error()));
    prune_custom_moh_files(ctx.data_dir, file);
    return std::move(*stored);
}

std::expected<MohStatus, std::string> install_moh_file(TelephonyContext& ctx, const std::filesystem::path& chosen,
                                                       std::stop_token stop) {
    auto converted = convert_moh(chosen, moh_convert_limits(std::move(stop)));
    if (!converted) return std::unexpected(moh_error_fmt(converted.error()));
    auto installed = apply_custom_moh(ctx, converted->wav, path_utf8_lossy(chosen.filename()), converted->secs);
    if (!installed) return std::unexpected(std::move(installed.error()));
    // The truncated flag comes from the conversion, because the stored settings hold only file,
    // name and length.
    return MohStatus{.custom = true,
                     .name = std::move(installed->name),
                     .secs = installed->secs,
                     .truncated = converted->truncated};
}

std::expected<std::string, std::string> moh_preview(const TelephonyContext& ctx) {
    std::filesystem::path file;
    // Custom music is looked up first, so its preview works even when resource_dir is empty.
    if (const auto installed = load_moh_settings(ctx)) {
        file = moh_engine_folder(ctx.data_dir) / installed->file;
    } else if (ctx.resource_dir.empty()) {
        return std::unexpected(std::string(resources_missing_text));
    } else {
        file = simplify_resource_path(ctx.resource_dir / std::filesystem::path(default_moh_resource));
    }
    auto url = moh_preview_wav(file, preview_seconds);
    if (!url) return std::unexpected(moh_error_fmt(url.error()));
    return std::move(*url);
}

std::expected<void, std::string> moh_reset(TelephonyContext& ctx) {
    const auto serial = ctx.moh_install_lock.lock();
    std::error_code ignored;
    // A missing moh.json is no error. It goes before the engine is asked, so after a failed call
    // the settings already name no custom music.
    std::filesystem::remove(moh_json(ctx), ignored);
    if (auto engine = engine_handle(ctx.engine)) {
        // The engine may still be playing a custom file: keep them all.
        if (auto answer = engine_call(**engine, "lvmohfile", "moh.wav"); !answer) {
            return std::unexpected(std::move(answer.error()));
        }
    }
    // No file is named to be kept; this point is also reached when no engine is running.
    prune_custom_moh_files(ctx.data_dir, std::nullopt);
    return {};
}

void offer_installed_moh(TelephonyContext& ctx) {
    const auto serial = ctx.moh_install_lock.lock();
    // Read under the lock and held through the request, so the named file cannot be pruned before
    // the engine answers.
    const auto installed = load_moh_settings(ctx);
    if (!installed) return;
    if (auto engine = engine_handle(ctx.engine)) {
        (void)engine_request(**engine, "lvmohfile", installed->file, engine_command_timeout);
    }
}

}  // namespace solvani
