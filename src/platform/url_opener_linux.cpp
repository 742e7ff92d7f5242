#include "platform/url_opener.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/describe_error.hpp"
#include "platform/process.hpp"
#include "text/split.hpp"

namespace solvani {
namespace {

constexpr std::chrono::milliseconds poll_pause{20};

struct Opener {
    std::string_view name;
    std::vector<std::string> args_before_url;
};

// The first folder of the list holding an executable file of that name.
// Relative entries (the empty one is the current folder) are passed over:
// what lies in whatever folder we run from is not the system's opener.
std::optional<std::filesystem::path> find_program(std::string_view folders, std::string_view name) {
    for (const auto& folder : split_all(folders, ':')) {
        const std::filesystem::path dir(folder);
        if (!dir.is_absolute()) continue;
        const auto candidate = dir / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, std::string> open_url_with_system(std::string_view url, const UrlOpenerSetup& setup) {
    if (!is_openable_url(url)) return std::unexpected(std::string("Collegamento non valido"));
    std::string folders;
    if (setup.search_path) {
        folders = *setup.search_path;
    } else if (const char* path = std::getenv("PATH")) {
        folders = path;
    }
    const Opener openers[] = {{"gio", {"open"}}, {"xdg-open", {}}};
    for (const auto& opener : openers) {
        auto program = find_program(folders, opener.name);
        if (!program) continue;
        ProcessSpec spec;
        spec.program = *program;
        spec.args = opener.args_before_url;
        spec.args.emplace_back(url);
        auto child = spawn_process(spec);
        if (!child) {
            return std::unexpected(fmt::format("Impossibile avviare {}: {}", opener.name, describe_error(child.error())));
        }
        const auto deadline = std::chrono::steady_clock::now() + setup.wait;
        for (;;) {
            auto ended = child->try_wait();
            if (!ended) return {};  // it was started; whether it ends well cannot be told
            if (*ended) break;
            if (std::chrono::steady_clock::now() >= deadline) return {};
            std::this_thread::sleep_for(poll_pause);
        }
        const int status = child->exit_status().value_or(0);
        if (status != 0) {
            return std::unexpected(fmt::format("{} non ha aperto il collegamento (codice {})", opener.name, status));
        }
        return {};
    }
    return std::unexpected(std::string("Nessun programma per aprire il collegamento (gio o xdg-open)"));
}

}  // namespace solvani
