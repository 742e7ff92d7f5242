#include "platform/engine_platform.hpp"

namespace solvani {

// Debian's alsa.so.
std::string_view engine_audio_driver() { return "alsa"; }

// Without module_path, Debian's baresip looks for modules in its
// configuration folder and loads none.
std::optional<std::filesystem::path> engine_module_folder(const std::filesystem::path& executable) {
    const auto modules = executable.parent_path() / "modules";
    std::error_code ec;
    auto absolute = std::filesystem::absolute(modules, ec);
    return ec ? modules : absolute;
}

}  // namespace solvani
