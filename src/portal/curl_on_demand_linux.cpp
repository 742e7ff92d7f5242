// libcurl's functions that the HTTPS client calls, each handing over to the
// library loaded on the first call. The program is not linked with libcurl:
// the library and the two dozen it loads in turn (two TLS stacks among
// them) would otherwise be loaded and relocated at every start, and stay
// resident, in a program that reaches the portal only once it is activated.
//
// Each function is looked up once, on its first call, and kept: the library
// is never closed. Without the library every function fails as libcurl
// fails when it cannot initialise, and the client reports that.

// The definitions below are the functions themselves, not calls to them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "platform/library_function_posix.hpp"

namespace {

constexpr const char* curl_lib = "libcurl.so.4";

// The function `name` of libcurl, loaded on first use.
template <typename F>
F* curl_function(const char* name) {
    return solvani::library_function<F>(curl_lib, name);
}

using FunctionArgument = void (*)();

}  // namespace

#define SOLVANI_FORWARD(ret, name, params, args, failed)                 \
    extern "C" ret name params {                                          \
        static auto* const fn = curl_function<ret params>(#name);         \
        if (fn == nullptr) return failed;                                 \
        return fn args;                                                   \
    }
#define SOLVANI_FORWARD_VOID(name, params, args)                         \
    extern "C" void name params {                                         \
        static auto* const fn = curl_function<void params>(#name);        \
        if (fn != nullptr) fn args;                                       \
    }

SOLVANI_FORWARD(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
SOLVANI_FORWARD(CURL*, curl_easy_init, (void), (), nullptr)
SOLVANI_FORWARD_VOID(curl_easy_cleanup, (CURL * curl), (curl))
SOLVANI_FORWARD(CURLcode, curl_easy_perform, (CURL * curl), (curl), CURLE_FAILED_INIT)
SOLVANI_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code), "libcurl could not be loaded")
SOLVANI_FORWARD(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* text), (list, text),
                nullptr)
SOLVANI_FORWARD_VOID(curl_slist_free_all, (struct curl_slist * list), (list))

#undef SOLVANI_FORWARD
#undef SOLVANI_FORWARD_VOID

// An option's one argument has the type its number's range names, and is
// passed on as that type.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    static auto* const fn = curl_function<CURLcode(CURL*, CURLoption, ...)>("curl_easy_setopt");
    if (fn == nullptr) return CURLE_FAILED_INIT;
    std::va_list ap;
    va_start(ap, option);
    CURLcode result = CURLE_BAD_FUNCTION_ARGUMENT;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = fn(curl, option, va_arg(ap, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = fn(curl, option, va_arg(ap, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = fn(curl, option, va_arg(ap, FunctionArgument));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = fn(curl, option, va_arg(ap, curl_off_t));
    } else {
        result = fn(curl, option, va_arg(ap, void*));
    }
    va_end(ap);
    return result;
}

// Every kind of information is written through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    static auto* const fn = curl_function<CURLcode(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
    if (fn == nullptr) return CURLE_FAILED_INIT;
    std::va_list ap;
    va_start(ap, info);
    void* out = va_arg(ap, void*);
    va_end(ap);
    return fn(curl, info, out);
}
