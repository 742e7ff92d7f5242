#pragma once

#include <dlfcn.h>

namespace solvani {

// The function `name` of the shared library `soname`, loading the library
// when it is not loaded yet; null when it cannot be loaded. The library is
// never closed, so a caller may keep the function for good.
template <typename F>
F* library_function(const char* soname, const char* name) {
    void* loaded = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    return loaded == nullptr ? nullptr : reinterpret_cast<F*>(::dlsym(loaded, name));
}

}  // namespace solvani
