/*
 * Offers the page the hold music and audio commands, which mostly call the telephony layer and
 * turn its result into a reply. Choosing a hold-music file does more: it opens a file dialog
 * first, then passes the chosen path on for installation together with the exit token. A cancelled
 * dialog counts as a success without a status, so the page can tell it from a failure.
 */
#include "app/sound_commands.hpp"

#include <utility>

#include "app/app.hpp"
#include "app/desktop.hpp"
#include "telephony/audio_commands.hpp"
#include "telephony/moh_commands.hpp"

namespace solvani {

std::expected<std::optional<MohStatus>, std::string> moh_choose(App& app) {
    const auto chosen = app.desktop().open_file_dialog(FileDialog{
        .title = "Musica di attesa",
        .filters = {DialogFilter{.name = "Audio (MP3, WAV, FLAC, OGG, M4A)",
                                 .extensions = {"mp3", "wav", "flac", "ogg", "oga", "m4a", "aac"}}},
    });
    // Returns before anything is installed, so cancelling leaves the present hold music in place.
    if (!chosen) return std::optional<MohStatus>();
    // The exit does not wait for a conversion.
    auto installed = install_moh_file(app.telephony(), *chosen, app.exit_token());
    if (!installed) return std::unexpected(std::move(installed.error()));
    return std::optional<MohStatus>(std::move(*installed));
}

std::vector<CommandBinding> sound_commands() {
    return {
        bind_command<>("moh_status",
                       [](App& app) -> CommandResult { return moh_status_reply(moh_status(app.telephony())); }),
        bind_command<>("moh_choose",
                       [](App& app) -> CommandResult {
                           auto chosen = moh_choose(app);
                           // Two layers are taken apart in order: the expected carries the error,
                           // and the optional inside it says whether a file was chosen. The double
                           // dereference further down is valid only after both checks.
                           if (!chosen) return std::unexpected(std::move(chosen.error()));
                           if (!*chosen) return reply_null();
                           return moh_status_reply(**chosen);
                       }),
        bind_command<>("moh_preview",
                       [](App& app) -> CommandResult {
                           auto url = moh_preview(app.telephony());
                           if (!url) return std::unexpected(std::move(url.error()));
                           return reply_value(*url);
                       }),
        bind_command<>("moh_reset", [](App& app) -> CommandResult { return reply_done(moh_reset(app.telephony())); }),
        bind_command<>("get_audio",
                       [](App& app) -> CommandResult {
                           auto view = get_audio(app.telephony());
                           if (!view) return std::unexpected(std::move(view.error()));
                           return audio_reply_to_json(*view);
                       }),
        bind_command<AudioSettings>("set_audio",
                                    [](App& app, const AudioSettings& settings) -> CommandResult {
                                        // The binding delivers the page's argument as an
                                        // AudioSettings, so no JSON is handled here.
                                        return reply_done(set_audio(app.telephony(), settings));
                                    }),
        bind_command<std::int32_t>("change_volume",
                                   [](App& app, std::int32_t delta) -> CommandResult {
                                       // The argument is a signed change, not a level; the reply
                                       // carries the volume that change_volume returns.
                                       auto volume = change_volume(app.telephony(), delta);
                                       if (!volume) return std::unexpected(std::move(volume.error()));
                                       return volume_reply_to_json(*volume);
                                   }),
    };
}

}  // namespace solvani
