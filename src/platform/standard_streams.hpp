#pragma once

namespace solvani {

// Makes standard input, output and error carry bytes as they are. Windows'
// C runtime would otherwise write every "\n" as "\r\n" and end the input at
// the first Ctrl-Z byte; elsewhere they already do.
void use_binary_standard_streams();

}  // namespace solvani
