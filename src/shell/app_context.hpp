#pragma once

// The build-time description of the program that the shell needs before it
// opens anything: identity, the one window, the page's origin and policy,
// the dial-link schemes and the embedded page files.

#include <span>
#include <string_view>

#include "platform/app_version.hpp"
#include "shell/page_files.hpp"

namespace solvani {

struct PackageInfo {
    std::string_view name = "Solvani";
    std::string_view version = app_version;
    std::string_view authors = "";
    std::string_view description = "Solvani softphone";
    std::string_view short_name = "solvani";
};

struct WindowSettings {
    std::string_view label = "main";
    std::string_view start_page = "index.html";
    std::string_view title = "Solvani";
    double width = 380;
    double height = 640;
    double min_width = 340;
    double min_height = 480;
};

struct AppContext {
    std::string_view product_name = "Solvani";
    std::string_view version = app_version;
    std::string_view identifier = SOLVANI_APP_ID;
    PackageInfo package;
    WindowSettings window;
    // The page's own origin: the plain variant of the program's scheme.
    std::string_view page_scheme = "solvani";
    std::string_view page_host = "localhost";
    std::span<const std::string_view> dial_link_schemes;
    const PageFiles* page_files = nullptr;
};

// Built once at start-up, on the context thread; read-only afterwards.
[[nodiscard]] AppContext build_app_context(const PageFiles& files);

}  // namespace solvani
