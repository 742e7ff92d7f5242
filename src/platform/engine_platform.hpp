#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace solvani {

// The engine's audio driver module on this platform; device specifications,
// the engine's configuration and its device lines in engine.log follow it.
[[nodiscard]] std::string_view engine_audio_driver();

// The folder that the engine's configuration must name for its modules
// (the "modules" folder beside the engine executable), or none where the
// engine finds them by itself.
[[nodiscard]] std::optional<std::filesystem::path> engine_module_folder(const std::filesystem::path& executable);

}  // namespace solvani
