#pragma once

// The page commands of the hold music and of the audio devices and volume.
// Their bodies are the telephony layer's (moh_commands.hpp,
// audio_commands.hpp); the choice of a hold-music file adds the dialog.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/command_binding.hpp"
#include "settings/moh_state.hpp"

namespace solvani {

class App;

// Asks for an audio file, converts it and installs it as hold music; none
// when the dialog was cancelled. Runs on a worker: the dialog and the
// conversion hold no lock.
[[nodiscard]] std::expected<std::optional<MohStatus>, std::string> moh_choose(App& app);

[[nodiscard]] std::vector<CommandBinding> sound_commands();

}  // namespace solvani
