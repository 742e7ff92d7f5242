#include "json/outside_diagnostic.hpp"

#include <string_view>

namespace solvani {

std::string outside_diagnostic(const JsonError& error) {
    static constexpr std::string_view prefix = "unknown variant `";
    // The accepted names follow the value and never hold this sequence, so the
    // last one ends the quoted value even when the value itself contains it.
    static constexpr std::string_view after = "`, expected ";
    const std::string& m = error.message;
    if (!m.starts_with(prefix)) return m;
    const auto end = m.rfind(after);
    if (end == std::string::npos || end < prefix.size() - 1) return "unknown variant";
    return std::string("unknown variant, expected ").append(m, end + after.size());
}

}  // namespace solvani
