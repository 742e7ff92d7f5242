#include <string>

#include <pthread.h>

#include "platform/thread_name.hpp"

namespace solvani {

void set_current_thread_name(std::string_view name) {
    // Linux keeps at most 15 bytes.
    const std::string n(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), n.c_str());
}

}  // namespace solvani
