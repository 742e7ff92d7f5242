#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace solvani {

// Why a hold-music file could not be converted or previewed.
struct MohError {
    enum class Kind { Format, NoAudio, Io };

    Kind kind = Kind::Format;
    // Format: the decoder's own description, or one of the texts below.
    std::string detail;
    // Io: the system's error.
    std::error_code io_error;

    static MohError format(std::string text) { return {Kind::Format, std::move(text), {}}; }
    static MohError no_audio() { return {Kind::NoAudio, {}, {}}; }
    static MohError io(std::error_code ec) { return {Kind::Io, {}, ec}; }

    friend bool operator==(const MohError&, const MohError&) = default;
};

// The Format details of our own.
inline constexpr std::string_view moh_no_audio_track = "nessuna traccia audio";
inline constexpr std::string_view moh_track_without_parameters = "traccia senza parametri audio";
inline constexpr std::string_view moh_unexpected_wav = "WAV inatteso";
inline constexpr std::string_view moh_unsupported_rate = "frequenza di campionamento non supportata";
inline constexpr std::string_view moh_conversion_stopped = "conversione interrotta";
inline constexpr std::string_view moh_conversion_too_long = "conversione troppo lunga";

// The text the page shows for the error.
[[nodiscard]] std::string moh_error_fmt(const MohError& error);

}  // namespace solvani
