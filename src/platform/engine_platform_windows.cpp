#include "platform/engine_platform.hpp"

namespace solvani {

std::string_view engine_audio_driver() { return "wasapi"; }

// The shipped engine loads its modules from beside itself.
std::optional<std::filesystem::path> engine_module_folder(const std::filesystem::path& /*executable*/) {
    return std::nullopt;
}

}  // namespace solvani
