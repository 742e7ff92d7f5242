// Case mapping in a build without ICU: texts pass unchanged, as they do
// when ICU cannot map them.
#include "text/case_mapping.hpp"

namespace solvani {

std::string unicode_lower(std::string_view text) { return std::string(text); }

std::string unicode_upper(std::string_view text) { return std::string(text); }

}  // namespace solvani
