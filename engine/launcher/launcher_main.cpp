// The engine executable beside the program: checks the command line the
// back end gives and becomes Debian's baresip (the same process, so the back
// end's process handle and its check of the control connection's owner stay
// valid).

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "launcher/launcher_args.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto debian = solvani::sip_engine::debian_engine_args(args);
    if (!debian) {
        std::fprintf(stderr, "%s\n", debian.error().c_str());
        return 2;
    }
    std::vector<char*> argv_out;
    argv_out.push_back(const_cast<char*>(SOLVANI_DEBIAN_BARESIP));
    for (auto& a : *debian) argv_out.push_back(a.data());
    argv_out.push_back(nullptr);
    ::execv(SOLVANI_DEBIAN_BARESIP, argv_out.data());
    std::fprintf(stderr, "baresip: %s: %s\n", SOLVANI_DEBIAN_BARESIP, std::strerror(errno));
    return 127;
}
