/*
 * Names custom hold music files and clears out old ones in the engine's folder. Naming probes the
 * folder until a name is free; pruning walks the same folder and keeps at most the one file it is
 * told to keep.
 */
#include "telephony/custom_moh_files.hpp"

#include <fmt/format.h>

#include "platform/path_utf8_lossy.hpp"

namespace solvani {

namespace {

// The name formats below repeat this prefix. They must stay in step, or pruning would miss the
// files that naming creates.
constexpr std::string_view custom_prefix = "moh-custom-";

bool taken(const std::filesystem::path& path) {
    std::error_code ec;
    // A dangling link or an unreadable entry still holds the name.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::filesystem::path moh_engine_folder(const std::filesystem::path& data_dir) { return data_dir / "engine"; }

std::string unused_custom_moh_name(const std::filesystem::path& engine_dir, std::uint64_t unix_secs) {
    std::string name = fmt::format("moh-custom-{}.wav", unix_secs);
    // If moh-custom-1000.wav exists, the next tries are moh-custom-1000-1.wav, then
    // moh-custom-1000-2.wav.
    for (std::uint64_t n = 1; taken(engine_dir / name); ++n) name = fmt::format("moh-custom-{}-{}.wav", unix_secs, n);
    return name;
}

void prune_custom_moh_files(const std::filesystem::path& data_dir, std::optional<std::string_view> kept) {
    std::error_code ec;
    std::filesystem::directory_iterator it(moh_engine_folder(data_dir), ec);
    if (ec) return;
    // A failed increment turns the iterator into the end iterator, so a read error ends the loop
    // instead of throwing. With no `kept` name every entry with the prefix is a candidate for
    // removal.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        const std::string name = path_utf8_lossy(it->path().filename());
        if (name.starts_with(custom_prefix) && !(kept && name == *kept)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

}  // namespace solvani
