#pragma once

// The page's audio commands: the devices the running engine offers, the
// choice of devices and echo cancellation, and the call volume along its
// ladder. The stored choice lives in the state's `audio` field and in
// audio.json; a running engine is changed through its typed requests, with
// no lock held while it answers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "settings/audio_settings.hpp"
#include "telephony/telephony_context.hpp"

namespace solvani {

inline constexpr std::string_view volume_unavailable_prefix = "Volume non disponibile: ";

// The stored choice with the devices of the running engine; without an
// engine both lists hold the system default alone.
[[nodiscard]] std::expected<AudioView, std::string> get_audio(TelephonyContext& ctx);

// Stores the devices and echo cancellation of `settings` (its volume is not
// the page's to set) and applies them to a running engine. A write that
// fails changes nothing; an engine that fails leaves the new choice stored.
[[nodiscard]] std::expected<void, std::string> set_audio(TelephonyContext& ctx, const AudioSettings& settings);

// Moves the volume `delta` ladder steps (at most 8 either way) and applies
// it; 0 only reads it. The engine is asked first and the value stored only
// once it has taken it.
[[nodiscard]] std::expected<VolumeView, std::string> change_volume(TelephonyContext& ctx, std::int32_t delta);

}  // namespace solvani
