/*
 * Rewrites extended-length Windows paths by comparing text only, without touching the disk.
 */
#include "platform/resource_path.hpp"

#include <string>

namespace solvani {

std::filesystem::path simplify_resource_path(const std::filesystem::path& path) {
    using C = std::filesystem::path::value_type;
    const auto& s = path.native();
    const std::basic_string<C> ext{C('\\'), C('\\'), C('?'), C('\\')};
    const std::basic_string<C> unc{C('U'), C('N'), C('C'), C('\\')};
    if (!s.starts_with(ext)) return path;
    const auto rest = s.substr(4);
    const auto is_letter = [](C c) { return (c >= C('A') && c <= C('Z')) || (c >= C('a') && c <= C('z')); };
    // \\?\C:\a becomes C:\a.
    if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == C(':')) return std::filesystem::path(rest);
    // \\?\UNC\srv\x becomes \\srv\x.
    if (rest.starts_with(unc)) return std::filesystem::path(std::basic_string<C>{C('\\'), C('\\')} + rest.substr(4));
    // Other extended forms, such as volume names, keep their prefix, since cutting it would leave
    // no usable path.
    return path;
}

}  // namespace solvani
