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
        std::filesystem::remove_all(path_, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace solvani
