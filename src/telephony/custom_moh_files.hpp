#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace solvani {

// The engine's own folder inside the data folder, where hold music lives.
[[nodiscard]] std::filesystem::path moh_engine_folder(const std::filesystem::path& data_dir);

// A name for newly installed hold music that no entry of `engine_dir` has:
// "moh-custom-{unix_secs}.wav", or "moh-custom-{unix_secs}-{n}.wav" with the
// smallest n from 1 up when that is taken, so that a second install in the
// same second never overwrites the music in force. The caller serialises
// installs, so the name stays free until it is written.
[[nodiscard]] std::string unused_custom_moh_name(const std::filesystem::path& engine_dir, std::uint64_t unix_secs);

// Deletes every entry of the engine folder whose name starts with
// "moh-custom-" and is not exactly `kept`, whatever its extension. Failures
// (folder missing, file in use) are ignored: a leftover is removed next time.
void prune_custom_moh_files(const std::filesystem::path& data_dir, std::optional<std::string_view> kept);

}  // namespace solvani
