/*
 * Checks the back end's arguments by fixed position and rebuilds the shorter list from the folder
 * and the optional sounds path, so the same options in another order are refused.
 */
#include "launcher/launcher_args.hpp"

namespace solvani::sip_engine {

std::expected<std::vector<std::string>, std::string> debian_engine_args(std::span<const std::string_view> args) {
    const std::string usage = "uso: baresip -f <cartella> -c -a <agente> [-p <suoni>]";
    const bool base = args.size() >= 5 && args[0] == "-f" && !args[1].empty() && args[2] == "-c" &&
                      args[3] == "-a" && !args[4].empty();
    // Six arguments, a "-p" without its path, match neither accepted length.
    const bool sounds = args.size() == 7 && args[5] == "-p" && !args[6].empty();
    if (!base || (args.size() != 5 && !sounds)) return std::unexpected(usage);
    std::vector<std::string> out = {"-f", std::string(args[1])};
    if (sounds) {
        out.emplace_back("-p");
        out.emplace_back(args[6]);
    }
    return out;
}

}  // namespace solvani::sip_engine
