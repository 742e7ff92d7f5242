#pragma once

// The hold-music commands of the page (status, installing a chosen file,
// preview, going back to the built-in tune) and the installation that the
// backup restore shares with them.
//
// One lock, ctx.moh_install_lock, serialises every change of the hold-music
// files: apply_custom_moh and moh_reset take it themselves (so the backup
// restore, which installs through them, is covered), and the engine start
// takes it to hand the installed music to a new engine
// (offer_installed_moh). It is held from picking the new file's name to the
// prune, across the engine's "lvmohfile" answer, so that two installs never
// share a name, a refused install deletes only its own file, and a reset or
// a start never works on moh.json halfway through an install. It guards no
// field of the state: inside it only the engine lock is taken, to copy the
// handle. The conversion of a chosen file runs before it is taken.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "settings/moh_state.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

// The file shipped with the program, played while no custom music is installed.
inline constexpr std::string_view default_moh_resource = "resources/sounds/moh.wav";
inline constexpr std::string_view moh_refused_prefix = "Il motore non ha accettato la musica: ";
inline constexpr std::string_view resources_missing_text = "Risorse del programma non trovate";

// The custom music in force: moh.json of the data folder naming a file that
// the engine folder holds.
[[nodiscard]] std::optional<MohSettings> load_moh_settings(const TelephonyContext& ctx);

[[nodiscard]] MohStatus moh_status(const TelephonyContext& ctx);

// Installs converted hold music: a new file in the engine folder, handed to
// a running engine, then moh.json, then the older custom files removed. A
// request that fails keeps moh.json and the music in force (the new file is
// left for the next prune); a refusal also deletes the new file. Gives the
// settings as stored.
[[nodiscard]] std::expected<MohSettings, std::string> apply_custom_moh(TelephonyContext& ctx, std::string_view wav,
                                                                       std::string name, float secs);
// The same at a given clock reading, in Unix seconds.
[[nodiscard]] std::expected<MohSettings, std::string> apply_custom_moh_at(TelephonyContext& ctx,
                                                                          std::string_view wav, std::string name,
                                                                          float secs, std::uint64_t unix_secs);

// Converts the file the user chose and installs it; the reply of moh_choose.
// The conversion gives up when `stop` is requested (the program's exit).
[[nodiscard]] std::expected<MohStatus, std::string> install_moh_file(TelephonyContext& ctx,
                                                                     const std::filesystem::path& chosen,
                                                                     std::stop_token stop = {});

// The first 30 s of the music in force (custom, else the shipped tune) as a
// data URL for the page to play.
[[nodiscard]] std::expected<std::string, std::string> moh_preview(const TelephonyContext& ctx);

// Back to the built-in tune: moh.json removed, a running engine switched to
// "moh.wav", then every custom file removed. When the engine fails or refuses
// the custom files stay (the engine may still be playing one).
[[nodiscard]] std::expected<void, std::string> moh_reset(TelephonyContext& ctx);

// Hands the installed custom music, if any, to the engine just started; its
// answer does not matter (the engine keeps its built-in tune otherwise).
void offer_installed_moh(TelephonyContext& ctx);

}  // namespace solvani
