#pragma once

#include <string_view>

namespace solvani {

// The service's support e-mail address, fixed when the program is built.
// Configuring refuses characters other than letters, digits and ".-_+@", so
// the address goes into a mailto: link as it is.
inline constexpr std::string_view support_address = SOLVANI_SUPPORT_ADDRESS;

}  // namespace solvani
