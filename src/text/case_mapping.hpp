#pragma once

// Unicode case mapping (full mappings, root locale), for sorting and
// comparing names and for reading the keywords of imported files. Where a
// format wants ASCII-only folding, use text/ascii_case.hpp instead.

#include <string>
#include <string_view>

namespace solvani {

// "ÀNNA" -> "ànna"; "İ" -> "i̇". Bytes that are not UTF-8 pass unchanged.
[[nodiscard]] std::string unicode_lower(std::string_view text);
// "straße" -> "STRASSE".
[[nodiscard]] std::string unicode_upper(std::string_view text);

}  // namespace solvani
