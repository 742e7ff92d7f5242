/*
 * Adds the link schemes and page files to a defaulted context, which keeps only a pointer to
 * files, so files must outlive it.
 */
#include "shell/app_context.hpp"

#include "app/dial_links.hpp"

namespace solvani {

AppContext build_app_context(const PageFiles& files) {
    AppContext context;
    context.dial_link_schemes = dial_link_schemes;
    context.page_files = &files;
    return context;
}

}  // namespace solvani
