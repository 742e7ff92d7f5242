#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "telephony/moh_error.hpp"

namespace solvani {

// A "data:audio/wav;base64,…" URL with at most `seconds` of a stored
// 16-bit mono PCM WAV file, for the page to play.
[[nodiscard]] std::expected<std::string, MohError> moh_preview_wav(const std::filesystem::path& path,
                                                                   std::uint32_t seconds);
// The same from the file's bytes.
[[nodiscard]] std::expected<std::string, MohError> moh_preview_wav_bytes(std::string_view wav, std::uint32_t seconds);

}  // namespace solvani
