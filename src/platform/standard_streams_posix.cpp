/*
 * Empty, as POSIX streams have no text mode to switch off.
 */
#include "platform/standard_streams.hpp"

namespace solvani {

void use_binary_standard_streams() {}

}  // namespace solvani
