// Case mapping in a build without ICU: the letters A-Z are mapped, every
// other letter passes unchanged. That keeps the keywords of imported files
// (all ASCII) recognised whatever their case.
#include "text/ascii_case.hpp"
#include "text/case_mapping.hpp"

namespace solvani {

std::string unicode_lower(std::string_view text) { return ascii_lower(text); }

std::string unicode_upper(std::string_view text) { return ascii_upper(text); }

}  // namespace solvani
