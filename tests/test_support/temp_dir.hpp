#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/random.hpp"

namespace solvani {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            auto name = random_hex(6);
            if (!name) std::abort();
            std::error_code ec;
            path_ = base / ("solvani-test-" + *name);
            if (std::filesystem::create_directory(path_, ec)) break;
            if (ec) std::abort();
        }
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
#ifdef _WIN32
        remove_tree(path_);
#else
        std::filesystem::remove_all(path_, ec);
#endif
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
#ifdef _WIN32
    // MinGW's remove_all can loop for ever on an entry that another process
    // is deleting (the stand-in engine removing its port file as it ends), so
    // the folder is emptied entry by entry; what cannot go is left.
    static void remove_tree(const std::filesystem::path& folder) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) remove_tree(it->path());
            std::filesystem::remove(it->path(), entry_ec);
        }
        std::filesystem::remove(folder, ec);
    }
#endif
    std::filesystem::path path_;
};

}  // namespace solvani
