#pragma once

// Opening a link with the program that the user's desktop has chosen for its
// scheme (the mail program for a mailto: link). The link goes to the
// system's opener as one argument of its own, never through a shell, and
// the caller learns whether the opener took it.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace solvani {

struct UrlOpenerSetup {
    // Linux: the folders searched for the opener, as PATH lists them;
    // nothing: this process's PATH. Not used on Windows.
    std::optional<std::string> search_path;
    // Linux: how long the opener is waited for. One still running then is
    // busy with the program it started and counts as having opened the link.
    std::chrono::milliseconds wait{10000};
};

// A link that can be handed to an opener: not empty, no control character,
// and no leading "-" that an opener would take for an option.
[[nodiscard]] bool is_openable_url(std::string_view url);

// Linux: `gio open URL`, else `xdg-open URL`; Windows: ShellExecuteW. Runs
// on the caller's thread; the error is a text for the user.
[[nodiscard]] std::expected<void, std::string> open_url_with_system(std::string_view url,
                                                                    const UrlOpenerSetup& setup = {});

}  // namespace solvani
