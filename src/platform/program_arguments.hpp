#pragma once

#include <string>
#include <vector>

namespace solvani {

// The program's arguments as UTF-8, without the program's own name. Windows
// hands `main` its arguments in the ANSI code page, which cannot hold every
// name a folder may have, so there the UTF-16 command line is read instead
// (an argument that is not valid UTF-16 comes back empty).
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace solvani
