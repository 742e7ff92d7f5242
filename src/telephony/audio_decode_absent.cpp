// The decoder of a build without FFmpeg: no file is a format it knows.
#include "telephony/audio_decode.hpp"

#include <string>

namespace solvani {

std::expected<void, MohError> decode_mono_audio(const std::filesystem::path&, MonoSink&, const DecodeLimits&) {
    return std::unexpected(MohError::format("this build has no audio decoder (FFmpeg)"));
}

}  // namespace solvani
