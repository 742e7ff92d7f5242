/*
 * Implements the process facilities on POSIX, where orphans get a new parent, so a changed getppid
 * means the starter has ended.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "server.hpp"

namespace solvani::fake_engine {

std::int64_t parent_process_id() { return ::getppid(); }

bool parent_has_ended(std::int64_t parent) { return ::getppid() != parent; }

void remove_environment_variable(const char* name) { ::unsetenv(name); }

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace solvani::fake_engine
